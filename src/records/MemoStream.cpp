/*
 * Reads and writes the table streams. The base read_item pulls one byte at a time through the
 * virtual read until a zero byte. t_memorystream serves read, write and read_item straight from
 * its string at pos_, finding the terminator with one memchr scan but returning the same item and
 * result.
 */
#include "records/MemoStream.h"

#include <cstring>

namespace zv {

bool t_stream::read_item(std::string& item) {
    item.clear();
    char c;
    while (read(&c, 1) == 1) {
        if (c == 0) return true;
        item += c;
    }
    return false;
}

std::size_t t_memorystream::read(void* buffer, std::size_t count) {
    std::size_t n = std::min(count, data_.size() - pos_);
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

void t_memorystream::write(const void* data, std::size_t count) {
    if (pos_ == data_.size()) {
        data_.append(static_cast<const char*>(data), count);
    } else {
        // A write inside the data overwrites in place and grows the string only by the part past
        // its end: 5 bytes at position 8 of a 10-byte text leave 13 bytes.
        if (pos_ + count > data_.size()) data_.resize(pos_ + count);
        std::memcpy(data_.data() + pos_, data, count);
    }
    pos_ += count;
}

bool t_memorystream::read_item(std::string& item) {
    const char* start = data_.data() + pos_;
    std::size_t left = data_.size() - pos_;
    const void* zero = std::memchr(start, 0, left);
    if (!zero) {
        item.assign(start, left);
        pos_ = data_.size();
        return false;
    }
    std::size_t n = static_cast<std::size_t>(static_cast<const char*>(zero) - start);
    item.assign(start, n);
    pos_ += n + 1;
    return true;
}

}  // namespace zv
