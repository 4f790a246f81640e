// Owners for GLib and GObject references: every GObject, GVariant, GError and g_malloc'ed string
// (GStr.h) the Linux backend keeps or receives is held by one of these, so nothing leaks on an
// early return and nothing is freed twice.
#pragma once

#include <glib-object.h>

#include "platform/linux/session/GStr.h"

#include <string>
#include <utility>

namespace folvane::platform_linux {

// One strong reference to a GObject (or GObject subclass).
template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GRef adopt(T* object) {
        GRef r;
        r.object_ = object;
        return r;
    }
    // Adds a reference of its own (a "transfer none" value); sinks a floating one.
    static GRef retain(T* object) {
        GRef r;
        if (object) r.object_ = reinterpret_cast<T*>(g_object_ref_sink(G_OBJECT(object)));
        return r;
    }
    GRef(const GRef& o) : object_(o.object_) {
        if (object_) g_object_ref(object_);
    }
    GRef(GRef&& o) noexcept : object_(std::exchange(o.object_, nullptr)) {}
    GRef& operator=(GRef o) noexcept {
        std::swap(object_, o.object_);
        return *this;
    }
    ~GRef() { reset(); }

    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// A GError filled by a call, freed at the end of the scope.
class GErrorHolder {
public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { g_clear_error(&error_); }
    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    std::string message() const { return error_ && error_->message ? error_->message : ""; }
    const GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

// A GVariant reference (sinks a floating one).
class GVariantRef {
public:
    GVariantRef() = default;
    static GVariantRef adopt(GVariant* v) {
        GVariantRef r;
        r.v_ = v;
        return r;
    }
    GVariantRef(const GVariantRef&) = delete;
    GVariantRef& operator=(const GVariantRef&) = delete;
    GVariantRef(GVariantRef&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    ~GVariantRef() {
        if (v_) g_variant_unref(v_);
    }
    GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

private:
    GVariant* v_ = nullptr;
};

}  // namespace folvane::platform_linux
