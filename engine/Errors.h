// Error classes of the engine and its helpers. Each carries the text that the
// user is shown; the frame run and the handlers report them in one place.
#pragma once

#include <stdexcept>
#include <string>

namespace poloha {

// Root of every error the program raises on purpose.
class EPolohaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An index outside its array, image buffer or 32-bit range.
class ERangeError : public EPolohaError {
public:
    ERangeError() : EPolohaError("Range check error") {}
    explicit ERangeError(const std::string& what) : EPolohaError(what) {}
};

// A checked integer operation left its range.
class EIntOverflow : public EPolohaError {
public:
    EIntOverflow() : EPolohaError("Integer overflow") {}
    explicit EIntOverflow(const std::string& what) : EPolohaError(what) {}
};

// Floating-point division by zero.
class EZeroDivide : public EPolohaError {
public:
    EZeroDivide() : EPolohaError("Floating point division by zero") {}
    explicit EZeroDivide(const std::string& what) : EPolohaError(what) {}
};

// A floating-point result that is not a number (0/0, a conversion of NaN).
class EInvalidOp : public EPolohaError {
public:
    EInvalidOp() : EPolohaError("Invalid floating point operation") {}
    explicit EInvalidOp(const std::string& what) : EPolohaError(what) {}
};

// A text that does not convert to the number or boolean it must hold.
class EConvertError : public EPolohaError {
public:
    using EPolohaError::EPolohaError;
};

// Reading or writing a file failed; the text names the cause.
class EInOutError : public EPolohaError {
public:
    EInOutError(const std::string& what, int code) : EPolohaError(what), ErrorCode(code) {}
    int ErrorCode;
};

// A step body asked for a pin its step does not define, or a pin whose value
// belongs to another type; the text is the complete message for the user.
class EPinError : public EPolohaError {
public:
    using EPolohaError::EPolohaError;
};

// A step property outside the range in which the step can work (a negative
// radius, a square size of 0, ...); the text names the property and its
// value, and the frame run puts the step in front of it.
class EPropertyError : public EPolohaError {
public:
    using EPolohaError::EPolohaError;
};

// "I/O error %d" and its named forms, from an errno value.
EInOutError MakeInOutError(int errnoValue);

}  // namespace poloha
