// Fuzzes the string operations: a fuzzer-chosen sequence of them runs against a plain
// std::string model, and after every step the text and the exact capacity must match what the
// growth rules give (one byte more for a push or insert into a full string, the exact total for
// an append or a bulk insertion that does not fit, never any shrinking).
// SPDX-License-Identifier: MIT
#include "dynstr.h"
#include "utf8_locale.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The expected state of the string, kept in step with it by each operation. The capacity is worked
// out from the growth rules, since std::string grows by rules of its own.
struct Model {
    std::string text;
    uint32_t capacity;
};

void require(bool holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "fuzz_dynstr_ops: %s\n", what);
        abort();
    }
}

// The length is compared with the capacity and the model first, so the byte comparison reads a
// length already found right. Building the std::string with an explicit length brings zero bytes
// into the comparison too.
void check(const DynStr *s, const Model *model) {
    require(s->length <= s->capacity, "length beyond capacity");
    require(str_len(s) == model->text.size(), "wrong length");
    require(s->capacity == model->capacity, "wrong capacity");
    require(std::string(to_chars(s), s->length) == model->text, "wrong bytes");
}

// Storage of a fresh string is zero-filled past its text.
void check_zero_filled(const DynStr *s) {
    // Both callers pass a string just made with no text, so this covers the whole storage; at
    // capacity 0 nothing is read.
    for (uint32_t i = s->length; i < s->capacity; i++)
        require(s->storage[i] == 0, "fresh storage not zero-filled");
}

// Any 32-bit position now and then, mostly one near the text so that it lands in range.
int32_t position(FuzzedDataProvider *in, const Model *model) {
    if (in->ConsumeBool())
        return in->ConsumeIntegral<int32_t>();
    int64_t size = static_cast<int64_t>(model->text.size());
    // For a text of 5 bytes this gives -2 to 7: both sides of each bound, for insertion (0 to 5)
    // and removal (0 to 4).
    return static_cast<int32_t>(in->ConsumeIntegralInRange<int64_t>(-2, size + 2));
}

// Must run before the model's text grows, because it adds `n` to the present size. With 3 bytes in
// a capacity of 4, appending 1 leaves 4, while appending 5 makes it exactly 8.
void append_rule(Model *model, size_t n) {
    if (model->text.size() + n > model->capacity)
        model->capacity = static_cast<uint32_t>(model->text.size() + n);
}

enum Op {
    op_push,
    op_push_str,
    op_push_bytes,
    op_pop,
    op_insert,
    op_remove,
    op_with_capacity,
    op_from_slice,
    op_from_chars,
    op_new,
    op_insert_bytes,
    // The inclusive upper bound of the operation draw, so it must equal the last operation for all
    // of them to be reachable.
    op_last = op_insert_bytes,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_utf8_locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    DynStr s = str_new();
    Model model{"", 1};
    check(&s, &model);

    // Each turn draws at least one byte to choose the operation, so the loop ends. Operands drawn
    // once the data has run out take the low end of their range.
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, op_last)) {
        case op_push: {
            char c = in.ConsumeIntegral<char>();
            require(str_push(&s, c) == 0, "push result");
            append_rule(&model, 1);
            model.text += c;
            break;
        }
        case op_push_str: {
            std::string t = in.ConsumeRandomLengthString(64);
            str_push_str(&s, t.c_str());
            // The drawn string may hold zero bytes, and a C string ends at the first: "ab", a
            // zero, then "cd" appends 2 bytes.
            size_t n = strlen(t.c_str());
            append_rule(&model, n);
            model.text.append(t.c_str(), n);
            break;
        }
        case op_push_bytes: {
            std::string t = in.ConsumeRandomLengthString(64);
            str_push_bytes(&s, t.data(), static_cast<uint32_t>(t.size()));
            append_rule(&model, t.size());
            model.text += t;
            break;
        }
        case op_pop: {
            // An empty string pops 0, the same result as popping a stored zero byte; the length
            // check after the switch tells the two apart.
            char want = model.text.empty() ? 0 : model.text.back();
            require(str_pop(&s) == want, "pop result");
            if (!model.text.empty())
                model.text.pop_back();
            break;
        }
        case op_insert: {
            int32_t at = position(&in, &model);
            char c = in.ConsumeIntegral<char>();
            // The cast turns a negative position into a huge one (-1 becomes 4294967295), so one
            // comparison refuses both ends. The position equal to the size is valid and appends.
            bool fits = static_cast<uint32_t>(at) <= model.text.size();
            require(str_insert(&s, at, c) == (fits ? 0 : -1), "insert result");
            if (fits) {
                if (model.text.size() == model.capacity)
                    model.capacity++;
                model.text.insert(static_cast<size_t>(at), 1, c);
            }
            break;
        }
        case op_insert_bytes: {
            int32_t at = position(&in, &model);
            std::string t = in.ConsumeRandomLengthString(64);
            // Only the position decides: empty bytes at a bad position are still refused.
            bool fits = static_cast<uint32_t>(at) <= model.text.size();
            require(str_insert_bytes(&s, at, t.data(), static_cast<uint32_t>(t.size())) ==
                        (fits ? 0 : -1),
                    "insert bytes result");
            if (fits) {
                append_rule(&model, t.size());
                model.text.insert(static_cast<size_t>(at), t);
            }
            break;
        }
        case op_remove: {
            int32_t at = position(&in, &model);
            // Strictly less, unlike insertion, as no byte stands at the position equal to the
            // size.
            bool fits = static_cast<uint32_t>(at) < model.text.size();
            require(str_remove(&s, at) == (fits ? 0 : -1), "remove result");
            if (fits)
                model.text.erase(static_cast<size_t>(at), 1);
            break;
        }
        case op_with_capacity: {
            int32_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(INT32_MIN, -1)
                                         : in.ConsumeIntegralInRange<int32_t>(0, 4096);
            str_dealloc(&s);
            s = str_with_capacity(n);
            // Zero and every negative request give capacity 0, so the next push grows it to 1.
            model = Model{"", n > 0 ? static_cast<uint32_t>(n) : 0};
            check_zero_filled(&s);
            break;
        }
        case op_from_slice: {
            std::string t = in.ConsumeRandomLengthString(64);
            str_dealloc(&s);
            s = str_from_slice(t.data(), static_cast<int32_t>(t.size()));
            model = Model{t, static_cast<uint32_t>(t.size())};
            break;
        }
        case op_from_chars: {
            std::string t = in.ConsumeRandomLengthString(64);
            str_dealloc(&s);
            s = str_from_chars(t.c_str());
            model = Model{std::string(t.c_str()), static_cast<uint32_t>(strlen(t.c_str()))};
            break;
        }
        case op_new:
            str_dealloc(&s);
            s = str_new();
            model = Model{"", 1};
            check_zero_filled(&s);
            break;
        }
        // Runs after refused operations too, which must leave text and capacity as they were.
        check(&s, &model);
    }
    str_dealloc(&s);
    return 0;
}
