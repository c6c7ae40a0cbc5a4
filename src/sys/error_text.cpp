/*
 * Turns a numeric failure code into one display line. The switch table supplies ready-made words,
 * tidySystemMessage resolves a system message's escapes in one pass and squeezes its blanks in a
 * second, and codeText picks between the two and appends the code. The functions share no state
 * and do not call one another, so chaining them is the caller's job: codeText does not tidy the
 * message it is given.
 */
#include "sys/error_text.h"

#include <cctype>

namespace jov::sys {

std::string_view networkFailureWords(uint32_t code) {
  switch (code) {
    case 12002:  // time-out
      return "เซิร์ฟเวอร์ไม่ตอบภายในเวลาที่กำหนด กรุณาตรวจสอบอินเทอร์เน็ตแล้วลองใหม่";
    case 12007:  // host name not resolved
      return "หาเซิร์ฟเวอร์ไม่พบ กรุณาตรวจสอบว่าต่ออินเทอร์เน็ตอยู่แล้วลองใหม่";
    case 12029:  // cannot connect
      return "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือไฟร์วอลล์แล้วลองใหม่";
    case 12030:  // connection ended
    case 12031:  // connection reset
      return "การเชื่อมต่อกับเซิร์ฟเวอร์ขาดกลางทาง กรุณาลองใหม่อีกครั้ง";
    case 12152:  // invalid answer
      return "เซิร์ฟเวอร์ตอบกลับมาไม่ถูกต้อง กรุณาลองใหม่ภายหลัง";
    case 12157:  // secure channel
      return "สร้างการเชื่อมต่อที่ปลอดภัยกับเซิร์ฟเวอร์ไม่ได้ กรุณาตรวจวันเวลาของเครื่องและโปรแกรมป้องกันไวรัสแล้วลองใหม่";
    case 12175:  // certificate refused
      return "ใบรับรองความปลอดภัยของเซิร์ฟเวอร์ไม่ผ่านการตรวจ กรุณาตรวจวันเวลาของเครื่องแล้วลองใหม่";
    case 12037:  // certificate date
      return "ใบรับรองของเซิร์ฟเวอร์หมดอายุหรือยังไม่ถึงวันใช้ กรุณาตรวจวันเวลาของเครื่อง";
    case 12038:  // certificate name
      return "ใบรับรองของเซิร์ฟเวอร์ไม่ตรงกับชื่อเซิร์ฟเวอร์ อาจมีโปรแกรมดักการเชื่อมต่ออยู่ กรุณาตรวจโปรแกรมป้องกันไวรัสหรือพร็อกซี";
    case 12044:  // client certificate asked for
      return "เซิร์ฟเวอร์ขอใบรับรองของเครื่องนี้ ซึ่ง Launcher ไม่มีให้ กรุณาตรวจพร็อกซีหรือเครือข่ายที่ใช้อยู่";
    case 12045:  // unknown issuer
      return "ใบรับรองของเซิร์ฟเวอร์มาจากผู้ออกที่เครื่องนี้ไม่เชื่อถือ อาจมีโปรแกรมดักการเชื่อมต่ออยู่ กรุณาตรวจโปรแกรมป้องกันไวรัสหรือพร็อกซี";
    default:
      return {};
  }
}

std::string tidySystemMessage(std::string_view message, std::string_view insert) {
  std::string raw;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // A '%' at the very end has nothing after it to read, so it stays as plain text.
    if (c != '%' || i + 1 == message.size()) {
      raw += c;
      continue;
    }
    const char next = message[i + 1];
    if (next >= '1' && next <= '9') {
      size_t end = i + 2;
      while (end < message.size() && end < i + 3 && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
      // An insert number may have two digits: "%12" is dropped whole, not read as %1 followed by a
      // "2".
      const bool first = end == i + 2 && next == '1';
      // A printf format of the insert, "%1!d!", goes with it.
      if (end < message.size() && message[end] == '!') {
        const size_t close = message.find('!', end + 1);
        // Without a closing '!' end stays put, and the lone '!' is then copied as ordinary text.
        if (close != std::string_view::npos) end = close + 1;
      }
      // The insert goes to raw, not back into message, so a '%' inside it is never read as an
      // escape.
      if (first) raw += insert;
      // The loop's own ++i then lands on end, the first character after the insert.
      i = end - 1;
      continue;
    }
    ++i;
    switch (next) {
      case '0':
        i = message.size();
        break;
      case 'n':
      case 'r':
      case 't':
        raw += ' ';
        break;
      default:  // "%%", "%.", "%!" and the like stand for the character itself
        raw += next;
        break;
    }
  }
  // A blank is only remembered here and written before the next visible character, so "a \r\n b ."
  // becomes "a b." and trailing blanks vanish.
  std::string out;
  bool blank = false;
  for (char c : raw) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty() && c != '.') out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string codeText(uint32_t code, std::string_view words, std::string_view systemMessage,
                     std::string_view fallback) {
  // Words win even when a system message exists; code 5 with no words and "Access denied" gives
  // "Access denied (5)".
  const std::string_view text = words.empty() ? systemMessage : words;
  if (text.empty()) return std::string(fallback);
  return std::string(text) + " (" + std::to_string(code) + ")";
}

}  // namespace jov::sys
