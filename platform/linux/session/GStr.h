// Owners for the g_malloc'ed strings and string arrays GLib hands over; GLib's core only, so the
// part of the backend without a toolkit can hold them too (GRef.h has the GObject owners).
#pragma once

#include <glib.h>

#include <string>

namespace folvane::platform_linux {

// A g_malloc'ed string.
class GStr {
public:
    explicit GStr(gchar* s = nullptr) : s_(s) {}
    GStr(const GStr&) = delete;
    GStr& operator=(const GStr&) = delete;
    ~GStr() { g_free(s_); }
    const gchar* get() const { return s_; }
    std::string str() const { return s_ ? std::string(s_) : std::string(); }
    explicit operator bool() const { return s_ != nullptr; }

private:
    gchar* s_;
};

// A g_malloc'ed array of g_malloc'ed strings, ending with null.
class GStrv {
public:
    explicit GStrv(gchar** v = nullptr) : v_(v) {}
    GStrv(const GStrv&) = delete;
    GStrv& operator=(const GStrv&) = delete;
    ~GStrv() { g_strfreev(v_); }
    gchar** get() const { return v_; }

private:
    gchar** v_;
};

}  // namespace folvane::platform_linux
