// The byte streams that tables are written to and read from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// A stream needs only two operations: write bytes, and read bytes returning how many were read.
class t_stream {
public:
    virtual ~t_stream() = default;
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    virtual void write(const void* data, std::size_t count) = 0;

    // Reads bytes up to a zero byte (consumed, not kept) or the end of the stream. Returns false
    // when the stream ended before a zero byte. Streams that can do better than byte by byte do.
    virtual bool read_item(std::string& item);
};

// A stream over a text in memory.
class t_memorystream : public t_stream {
public:
    t_memorystream() = default;
    explicit t_memorystream(std::string data) : data_(std::move(data)) {}

    std::size_t read(void* buffer, std::size_t count) override;
    void write(const void* data, std::size_t count) override;
    bool read_item(std::string& item) override;

    const std::string& data() const { return data_; }
    std::size_t position() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos < data_.size() ? pos : data_.size(); }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

}  // namespace zv
