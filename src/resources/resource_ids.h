// Resource ids shared by the .rc files and the program.
#pragma once

#define JOV_IDI_APP 101
#define JOV_IDR_LOGO 201
#define JOV_IDR_VERSION 301
