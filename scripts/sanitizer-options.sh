# Sourced by scripts/fuzz.sh and scripts/sanitize.sh: sets ASAN_OPTIONS and UBSAN_OPTIONS so
# that every report fails the run, after checking that LeakSanitizer can work here.
# Usage: sanitizer_options PROGRAM [ARGS...]   (an instrumented program that ends at once)

sanitizer_options() {
  if ! command -v "$1" >/dev/null; then
    echo "sanitizers: no program $1 to check LeakSanitizer with" >&2
    return 1
  fi
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_string_checks=1
  # LeakSanitizer stops the process's threads through ptrace; where ptrace is denied (some
  # containers) it fails every program at exit, so it is turned off there.
  local output
  output=$("$@" 2>&1 >/dev/null) || true
  if grep -q -e 'LeakSanitizer has encountered a fatal error' \
      -e 'LeakSanitizer does not work under ptrace' <<<"$output"; then
    echo "sanitizers: LeakSanitizer cannot run here (ptrace denied?): leak detection is off"
    export ASAN_OPTIONS=detect_leaks=0:check_initialization_order=1:strict_string_checks=1
    LEAK_DETECTION=0
  else
    LEAK_DETECTION=1
  fi
}
