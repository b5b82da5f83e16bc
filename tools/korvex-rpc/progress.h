// Transfer progress on standard error: bytes, percentage, rate and time left, redrawn on one line.
// Shown only where a person watches (standard error is a terminal) unless asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

enum class ProgressMode { Auto, Always, Never };

// Set once from the command line (--progress, --quiet).
extern ProgressMode progress_mode;

class Progress {
public:
    Progress(const char* verb, const std::string& name, uint64_t total);
    // Ends the line; a transfer that reached its total shows 100 % first.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(uint64_t done);

private:
    void draw();

    const char* verb_;
    std::string name_;
    uint64_t total_;
    uint64_t done_ = 0;
    uint64_t drawn_ = UINT64_MAX;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
};
