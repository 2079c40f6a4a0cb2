// Stream fixtures for the logger's tests: a temporary file to write lines
// into, and a capture of the process's standard error.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace pellam_logger::tests {

// A temporary file, removed when closed.
class TempStream {
public:
    TempStream() : file_(std::tmpfile()) {
        if (file_ == nullptr) ADD_FAILURE() << "tmpfile failed";
    }
    TempStream(const TempStream&) = delete;
    TempStream& operator=(const TempStream&) = delete;
    ~TempStream() {
        if (file_ != nullptr) std::fclose(file_);
    }

    [[nodiscard]] std::FILE* get() const { return file_; }

    // Everything written so far.
    [[nodiscard]] std::string contents() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char chunk[4096];
        while (const auto n = std::fread(chunk, 1, sizeof chunk, file_)) text.append(chunk, n);
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* file_;
};

// Sends file descriptor 2 into a temporary file until `finish`, so that
// what the code under test writes to standard error can be read back.
class StderrCapture {
public:
    StderrCapture() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        if (saved_ < 0 || dup2(fileno(file_.get()), STDERR_FILENO) < 0) ADD_FAILURE() << "cannot redirect stderr";
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { restore(); }

    // Restores standard error and returns what was written to it meanwhile.
    std::string finish() {
        restore();
        return file_.contents();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    TempStream file_;
    int saved_;
};

}  // namespace pellam_logger::tests
