#ifndef QALCULATEMODULE_H
#define QALCULATEMODULE_H

// The one entry point of the calculator's engine module, opened at run time (so plain C).

#define TERN5_CALCULATOR_ENTRY "tern5_calculator_evaluate"

enum {
    TERN5_CALCULATOR_OK = 0,
    /// Not a calculation, or one whose result is not a real number (with units).
    TERN5_CALCULATOR_NO_ANSWER = 1,
    /// The calculation or the wait for the engine took longer than allowed.
    TERN5_CALCULATOR_TIMEOUT = 2,
    TERN5_CALCULATOR_BUSY = 3,
    TERN5_CALCULATOR_ERROR = 4,
};

enum {
    /// "," is the decimal separator and ";" separates function arguments.
    TERN5_CALCULATOR_DECIMAL_COMMA = 1,
};

extern "C" {
/**
 * Evaluates @p expression (UTF-8) and writes the printed result, in @p base (2, 8, 16, or 10 for
 * anything else), to @p out. Thread-safe; waits at most @p timeoutMs for the engine and then lets the
 * calculation and the printing take at most @p timeoutMs each. The first call loads the definitions.
 */
typedef int (*Tern5CalculatorEvaluate)(
    const char *expression, int flags, int base, int timeoutMs, char *out, int outSize, int *approximate);
__attribute__((visibility("default"))) int tern5_calculator_evaluate(
    const char *expression, int flags, int base, int timeoutMs, char *out, int outSize, int *approximate);
}

#endif
