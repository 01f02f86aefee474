// Sanitizer settings of the sanitized test build (LUADSL_SANITIZE), built
// into the test programs and the test interpreter: every finding ends the
// process that shows it with a failure, leaks included.
extern "C" {

__attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:"
           "detect_stack_use_after_return=1:check_initialization_order=1";
}

__attribute__((visibility("default"), used)) const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

} // extern "C"
