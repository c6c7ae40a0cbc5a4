# Sourced by the scripts that start Wine: `. scripts/wine-early-unwind.sh WINDOWS_BUILD_DIR`
# makes every Wine process started from here on load the windows build's host library
# wine-early-unwind.so first (scripts/wine-early-unwind.c says why). A build tree made
# before the library existed runs without it.
jov_early_unwind="$1/wine-early-unwind.so"
if [ -f "$jov_early_unwind" ] && [[ ":${LD_PRELOAD:-}:" != *":$jov_early_unwind:"* ]]; then
  export LD_PRELOAD="$jov_early_unwind${LD_PRELOAD:+:$LD_PRELOAD}"
fi
unset jov_early_unwind
