#pragma once

#include <ostream>
#include <streambuf>
#include <utility>

/** A stream buffer that hands every write straight on, for the streams that StandardStreams
    opens on each system: the system's own part says where the bytes go.
*/
class WriteThroughBuffer : public std::streambuf
{
protected:
    virtual void write (const char* text, std::streamsize size) = 0;

private:
    int_type overflow (int_type c) override
    {
        if (traits_type::eq_int_type (c, traits_type::eof()))
            return traits_type::not_eof (c);

        const auto character = traits_type::to_char_type (c);
        write (&character, 1);
        return c;
    }

    std::streamsize xsputn (const char* text, std::streamsize size) override
    {
        write (text, size);
        return size;
    }
};

/** An output stream that owns its buffer. */
template<typename Buffer>
struct StreamWithBuffer : public std::ostream
{
    template<typename... Args>
    explicit StreamWithBuffer (Args&&... args)
        : std::ostream (nullptr), buffer (std::forward<Args> (args)...)
    {
        rdbuf (&buffer);
    }

    Buffer buffer;
};
