/*
 * Points descriptor 2 at an unnamed temporary file for the object's lifetime, so the whole process
 * is captured, then restores the saved descriptor.
 */
#pragma once
// Standard error into a file, readable while it fills: for messages that other threads write.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class StderrCapture {
public:
    StderrCapture()
    {
        // Text buffered earlier must go to the old destination, not into the capture.
        std::fflush(stderr);
        saved_ = ::dup(2);
        FILE* file = std::tmpfile();
        file_ = file;
        ::dup2(::fileno(file), 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const
    {
        std::fflush(stderr);
        std::string all;
        char chunk[4096];
        for (off_t at = 0;;) {
            // Descriptor 2 shares this file's offset, so a plain read or seek would move where the
            // next message lands; pread leaves it alone.
            const ssize_t got = ::pread(::fileno(file_), chunk, sizeof chunk, at);
            if (got <= 0)
                break;
            all.append(chunk, std::size_t(got));
            at += got;
        }
        return all;
    }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
};

