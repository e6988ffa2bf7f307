// Memory pools and buffers under the record tables and the socket layer:
// t_memory (bump-allocating pool of large blocks), t_data (owning record list with empty slots),
// t_pchar (growing zero-terminated text) and t_buffer (byte buffer with read and write positions).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace zv {

// A pool that hands out memory from 64 KB blocks and gives it back only all at once. A table takes
// its value cells from one, so filling thousands of records costs one allocation per block.
class t_memory {
public:
    static constexpr std::size_t block_size = 65536;

    t_memory() = default;
    ~t_memory() { clear(); }
    t_memory(const t_memory&) = delete;
    t_memory& operator=(const t_memory&) = delete;

    // `size` bytes from the newest block, or from a new block when it has not that many free.
    // A request larger than a block is served from a block of its own size.
    // `align` (a power of two) is for cells read in place, such as tree nodes; values that are
    // copied in and out with memcpy need none.
    void* get(std::size_t size, std::size_t align = 1);
    // Makes a new block of at least `min_size` free bytes the newest.
    void alloc(std::size_t min_size = 0);
    // Returns every block; the pool stays usable.
    void clear();

    std::size_t blocks() const { return blocks_; }

private:
    struct block {
        block* prev;
        std::size_t free;
        char* next;
    };
    block* newest_ = nullptr;
    std::size_t blocks_ = 0;
};

// The message of a list index outside the list.
[[noreturn]] void list_index_error(long index);

// An owning list of objects in which a slot may be left empty by free_item until pack.
template <class T>
class t_data {
public:
    std::size_t size() const { return items_.size(); }
    T* operator[](std::size_t i) const { return items_[i].get(); }
    void set_capacity(std::size_t n) {
        if (n > items_.size()) items_.reserve(n);
    }
    void add(std::unique_ptr<T> item) { items_.push_back(std::move(item)); }
    void insert(long index, std::unique_ptr<T> item) {
        if (index < 0 || static_cast<std::size_t>(index) > items_.size()) list_index_error(index);
        items_.insert(items_.begin() + index, std::move(item));
    }
    // Frees the object and removes its slot.
    void remove(long index) {
        check(index);
        auto item = std::move(items_[static_cast<std::size_t>(index)]);
        items_.erase(items_.begin() + index);
    }
    // Frees the object and leaves an empty slot.
    void free_item(long index) {
        check(index);
        items_[static_cast<std::size_t>(index)].reset();
    }
    void exchange(std::size_t i, std::size_t j) { std::swap(items_[i], items_[j]); }
    // Removes every empty slot, keeping the order of the rest.
    void pack() {
        std::size_t out = 0;
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i]) items_[out++] = std::move(items_[i]);
        items_.resize(out);
    }
    void clear() { items_.clear(); }
    long indexof(const T* item) const {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == item) return static_cast<long>(i);
        return -1;
    }
    std::vector<std::unique_ptr<T>>& items() { return items_; }

private:
    void check(long index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) list_index_error(index);
    }
    std::vector<std::unique_ptr<T>> items_;
};

// A growing zero-terminated text. It grows by a step of 640 KB, so appending a long message piece
// by piece costs few reallocations.
class t_pchar {
public:
    static constexpr std::size_t growth_step = 655360;

    t_pchar() = default;
    ~t_pchar() { clear(); }
    t_pchar(const t_pchar&) = delete;
    t_pchar& operator=(const t_pchar&) = delete;

    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(const char* data, std::size_t length);
    std::size_t length() const { return length_; }
    // Moves the end back by n bytes when n > 0 and the text keeps at least one byte.
    void cut(std::size_t n);
    void clear();
    // The text, always zero-terminated ("" before anything was appended).
    const char* c_str() const { return base_ ? base_ : ""; }
    std::string_view view() const { return {c_str(), length_}; }

private:
    char* base_ = nullptr;
    std::size_t length_ = 0;
    std::size_t room_ = 0;
};

// A byte buffer of fixed room with separate read and write positions: base <= read <= write <= end.
class t_buffer {
public:
    explicit t_buffer(std::size_t size);
    ~t_buffer();
    t_buffer(const t_buffer&) = delete;
    t_buffer& operator=(const t_buffer&) = delete;

    void reset() { read_ = write_ = 0; }
    void skip(std::size_t n);    // read advances; "Недостаточно данных в буфере." past write
    void commit(std::size_t n);  // write advances; "Недостаточно выделенной памяти." past the end
    std::size_t available() const { return write_ - read_; }
    std::size_t free() const { return size_ - write_; }
    std::size_t size() const { return size_; }
    void compact();
    // Enlarges the room to `size` bytes, keeping the unread bytes and both positions.
    void grow(std::size_t size);
    // 1-based position of `text` within the unread bytes, 0 when absent.
    std::size_t pos(std::string_view text) const;
    // Offset from read of the first unread byte that is one of `chars`, or -1.
    long scan(std::string_view chars) const;
    void write(std::string_view text);

    const char* read_ptr() const { return base_ + read_; }
    char* write_ptr() { return base_ + write_; }
    std::string_view unread() const { return {base_ + read_, available()}; }

private:
    char* base_;
    std::size_t size_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};

}  // namespace zv
