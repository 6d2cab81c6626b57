// Methods, their steps and the pin maps that wire the steps together.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/Values.h"

namespace poloha {

class TStepDef;

// A step's pin numbers. Nearly every step has one or two inputs and one or
// two outputs: those live inside the step, so that reading a method of a
// million steps does not make two million tiny heap blocks; a longer list
// moves to the heap.
class TPinList {
public:
    using value_type = std::int32_t;
    using iterator = std::int32_t*;
    using const_iterator = const std::int32_t*;
    using size_type = std::size_t;

    TPinList() noexcept : inline_{} {}
    TPinList(std::initializer_list<std::int32_t> pins) : inline_{} { assign(pins.begin(), pins.end()); }
    TPinList(const TPinList& other) : inline_{} { assign(other.begin(), other.end()); }
    TPinList(TPinList&& other) noexcept : inline_{} { Take(other); }
    TPinList& operator=(const TPinList& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    TPinList& operator=(TPinList&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    ~TPinList() { Release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::int32_t* data() { return OnHeap() ? heap_ : inline_; }
    const std::int32_t* data() const { return OnHeap() ? heap_ : inline_; }
    std::int32_t* begin() { return data(); }
    std::int32_t* end() { return data() + size_; }
    const std::int32_t* begin() const { return data(); }
    const std::int32_t* end() const { return data() + size_; }
    std::int32_t& operator[](std::size_t i) { return data()[i]; }
    const std::int32_t& operator[](std::size_t i) const { return data()[i]; }
    std::int32_t& front() { return data()[0]; }
    const std::int32_t& front() const { return data()[0]; }

    void push_back(std::int32_t pin) {
        if (size_ == capacity_) Grow(static_cast<std::size_t>(size_) + 1);
        data()[size_++] = pin;
    }
    void assign(std::size_t count, std::int32_t pin);
    void assign(const std::int32_t* first, const std::int32_t* last);
    void clear() { size_ = 0; }

    friend bool operator==(const TPinList& a, const TPinList& b);
    friend bool operator==(const TPinList& a, const std::vector<std::int32_t>& b);

private:
    static constexpr std::uint32_t Inline = 2;
    bool OnHeap() const { return capacity_ > Inline; }
    void Grow(std::size_t atLeast);
    void Release() noexcept;
    void Take(TPinList& other) noexcept;

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = Inline;
    union {
        std::int32_t inline_[Inline];
        std::int32_t* heap_;
    };
};

// Global pin numbers of a step's inputs or outputs; position = local index.
class TPinArray {
public:
    TPinList Pins;
};

// Grows Pins by one and stores the number last.
void AppendPin(TPinArray& pins, std::int32_t number);

// One slot of the pin pool or of a step's property values. The value may be
// shared: a step can hand an object it holds to another pin.
struct TPinValue {
    TPinType PinType = TPinType::tpInteger;
    std::shared_ptr<TValue> Value;
};

class TStep {
public:
    std::int32_t DefIndex = 0;
    TPinArray Inputs;
    TPinArray Outputs;
    std::vector<TPinValue> PropValues;
};

class TMetoda {
public:
    std::string Name;
    std::vector<TStep> Steps;
};

// A new step of definition defIndex as the method editor inserts it: every
// input and output on global pin 0, every property with a new zero value
// (0, false, 0.0, black); a property of another type gets no value object.
TStep NewStep(const TStepDef& def, std::int32_t defIndex);

}  // namespace poloha
