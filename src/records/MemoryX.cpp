/*
 * Implements the memory pool, the growing text and the byte buffer declared in the header. The
 * pool bump-allocates from its newest block: get carves aligned pieces from it, alloc chains a
 * fresh block in front, and clear walks the prev chain to free them all. t_pchar and t_buffer each
 * keep one heap block grown with realloc. They keep offsets rather than pointers, so a moved block
 * leaves their positions valid.
 */
#include "records/MemoryX.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zv {

// The test reserves align - 1 bytes for padding, so a request that passes it always fits in an
// empty standard block, whatever its address.
void* t_memory::get(std::size_t size, std::size_t align) {
    if (size + align - 1 > block_size - sizeof(block)) {
        // A block of its own, put behind the newest so that the newest keeps serving small requests.
        auto* own = static_cast<block*>(std::malloc(sizeof(block) + size));
        if (!own) throw Exception("Error allocated of memory (t_memory.alloc).");
        own->free = 0;
        // The own block is filled at once: free 0 and next at its end, so it is never chosen for
        // later requests even if it became the newest.
        own->next = reinterpret_cast<char*>(own + 1) + size;
        if (newest_) {
            own->prev = newest_->prev;
            newest_->prev = own;
        } else {
            own->prev = nullptr;
            newest_ = own;
        }
        ++blocks_;
        return own + 1;
    }
    // Bytes needed to lift next to a multiple of align. For example, next ending in 0x13 with
    // align 8: 0x13 % 8 = 3 and (8 - 3) % 8 = 5, so next moves to 0x18; an already aligned next
    // gives (8 - 0) % 8 = 0.
    std::size_t pad = newest_ ? (align - reinterpret_cast<std::uintptr_t>(newest_->next) % align) % align : 0;
    if (!newest_ || newest_->free < size + pad) {
        alloc();
        // The new block's next differs from the old one, so the padding is worked out again. It
        // fits, because the size test above already allowed for align - 1 bytes.
        pad = (align - reinterpret_cast<std::uintptr_t>(newest_->next) % align) % align;
    }
    char* p = newest_->next + pad;
    newest_->next += size + pad;
    newest_->free -= size + pad;
    return p;
}

void t_memory::alloc(std::size_t min_size) {
    // With the default min_size of 0 this is one standard block; a larger min_size gives the block
    // header plus exactly that many bytes.
    std::size_t bytes = std::max(block_size, sizeof(block) + min_size);
    auto* b = static_cast<block*>(std::malloc(bytes));
    if (!b) throw Exception("Error allocated of memory (t_memory.alloc).");
    b->prev = newest_;
    b->free = bytes - sizeof(block);
    b->next = reinterpret_cast<char*>(b + 1);
    newest_ = b;
    ++blocks_;
}

// Frees from the newest back along prev, which also reaches blocks of their own inserted behind
// it. With newest_ null again, the next get starts a fresh block.
void t_memory::clear() {
    while (newest_) {
        block* prev = newest_->prev;
        std::free(newest_);
        newest_ = prev;
    }
    blocks_ = 0;
}

void list_index_error(long index) { throw Exception("List index out of bounds (" + std::to_string(index) + ")"); }

void t_pchar::append(const char* data, std::size_t length) {
    // The + 1 keeps room for the terminating zero. The room grows by whole steps: from 0,
    // appending 10 bytes gives a room of 655360.
    if (length_ + length + 1 > room_) {
        std::size_t room = room_;
        while (length_ + length + 1 > room) room += growth_step;
        // realloc on a null base acts as malloc. On failure the old text is left as it was before
        // bad_alloc is thrown.
        auto* grown = static_cast<char*>(std::realloc(base_, room));
        if (!grown) throw std::bad_alloc();
        base_ = grown;
        room_ = room;
    }
    // memcpy is skipped for zero length so that a null data pointer is never passed; the
    // terminator is still written, so base_ is non-null after any append.
    if (length) std::memcpy(base_ + length_, data, length);
    length_ += length;
    base_[length_] = 0;
}

void t_pchar::cut(std::size_t n) {
    // An n of zero, or one that would reach or pass the whole length, leaves the text unchanged.
    if (n > 0 && n < length_) {
        length_ -= n;
        base_[length_] = 0;
    }
}

void t_pchar::clear() {
    std::free(base_);
    base_ = nullptr;
    length_ = room_ = 0;
}

// A zero size still gets one byte so base_ is non-null, while size_ stays 0 and free() reports no
// room.
t_buffer::t_buffer(std::size_t size) : base_(static_cast<char*>(std::malloc(size ? size : 1))), size_(size) {
    if (!base_) throw std::bad_alloc();
}

t_buffer::~t_buffer() { std::free(base_); }

void t_buffer::skip(std::size_t n) {
    if (n > available()) throw Exception(win("Недостаточно данных в буфере."));
    read_ += n;
}

void t_buffer::commit(std::size_t n) {
    if (n > free()) throw Exception(win("Недостаточно выделенной памяти."));
    write_ += n;
}

// Moves the unread bytes to the start so free() covers everything after them. The copy is skipped
// when they already start there or there are none.
void t_buffer::compact() {
    std::size_t n = available();
    if (read_ && n) std::memmove(base_, base_ + read_, n);
    read_ = 0;
    write_ = n;
}

// Never shrinks. The read and write positions are offsets, so they stay valid after realloc moves
// the block.
void t_buffer::grow(std::size_t size) {
    if (size <= size_) return;
    auto* grown = static_cast<char*>(std::realloc(base_, size));
    if (!grown) throw std::bad_alloc();
    base_ = grown;
    size_ = size;
}

std::size_t t_buffer::pos(std::string_view text) const {
    // An empty text counts as absent, because 0 is the only way this method reports absence.
    if (text.empty()) return 0;
    std::size_t at = unread().find(text);
    return at == std::string_view::npos ? 0 : at + 1;
}

long t_buffer::scan(std::string_view chars) const {
    std::size_t at = unread().find_first_of(chars);
    return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

void t_buffer::write(std::string_view text) {
    // The write position is taken before commit moves it. commit throws before any byte is copied,
    // so a text that does not fit leaves the buffer unchanged.
    char* at = write_ptr();
    commit(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
}

}  // namespace zv
