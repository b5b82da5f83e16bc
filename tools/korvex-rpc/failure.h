// The error that ends a korvex-rpc command: a message for the user and the exit status 1.
#pragma once

#include <stdexcept>
#include <string>

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// A command given wrongly (exit status 2); the message says how to give it.
class UsageError : public Failure {
public:
    explicit UsageError(const std::string& message) : Failure(message) {}
};
