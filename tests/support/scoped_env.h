// An environment variable set (or unset) for one scope: the old value, or its
// absence, comes back when the guard goes, so a failing assertion cannot leave
// the setting behind for the next test.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qv70::test {

class ScopedEnv {
public:
    // Sets `name` to `value`; std::nullopt unsets it.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value again within the same scope; the value before the guard still comes back.
    void Set(const std::optional<std::string>& value) { Apply(value); }

private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace qv70::test
