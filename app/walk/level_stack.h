// level_stack.h -- the stack of folder levels of the walk, and of what its effects keep per
// level: each level is allocated once and kept for reuse, so that its address stays the same
// while it is in use and a walk that goes down and up again allocates nothing more.
// Tests: the end-to-end tests (every walk below the start folder).
#ifndef RXMOVE_APP_LEVEL_STACK_H
#define RXMOVE_APP_LEVEL_STACK_H

#include <cstdint>
#include <cstdlib>
#include <new>

template <class T>
class LevelStack {
public:
    LevelStack() = default;
    ~LevelStack() {
        for (int32_t i = 0; i < capacity; ++i) {
            delete items[i];
        }
        std::free(items);
    }
    LevelStack(const LevelStack&) = delete;
    LevelStack& operator=(const LevelStack&) = delete;

    // The next level, on top; null when memory runs out. A level kept from before is not reset.
    T* Push() {
        if (depth == capacity) {
            const int32_t grown = capacity == 0 ? 16 : capacity * 2;
            T** bigger =
                static_cast<T**>(std::realloc(items, static_cast<size_t>(grown) * sizeof *items));
            if (bigger == nullptr) {
                return nullptr;
            }
            items = bigger;
            for (; capacity < grown; ++capacity) {
                items[capacity] = nullptr;
            }
        }
        if (items[depth] == nullptr) {
            items[depth] = new (std::nothrow) T;
            if (items[depth] == nullptr) {
                return nullptr;
            }
        }
        return items[depth++];
    }
    // Takes the top level off; it is kept for the next Push.
    T& Pop() { return *items[--depth]; }
    // Level i, 0 the bottom (the start folder), Depth() - 1 the top.
    T& operator[](int32_t i) const { return *items[i]; }
    T& Top() const { return *items[depth - 1]; }
    int32_t Depth() const { return depth; }

private:
    T** items = nullptr;   // capacity levels, null where none was made yet, C heap
    int32_t depth = 0;     // levels in use
    int32_t capacity = 0;  // entries of items
};

#endif  // RXMOVE_APP_LEVEL_STACK_H
