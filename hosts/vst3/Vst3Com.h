// Small COM helpers of our own for the VST3 face and its test host, over the
// interface headers alone: a reference count, answering queryInterface, an
// owning interface pointer, and UTF-16 text for the interfaces' String128
// fields. The interfaces' ids (I::iid) are defined once per module in
// Vst3Iids.cpp. Header only; any thread (the count is atomic).
#pragma once
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace vorlen_vst3 {

using Steinberg::FUnknown;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;

// A reference count that starts at 1, as an object handed out by
// createInstance or createView does.
class RefCount {
public:
  uint32 Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count left; the owner deletes itself at 0.
  uint32 Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  // Drop for an owner made with new: the last reference deletes it.
  template <class Owner> uint32 Release(Owner *owner) {
    const uint32 left = Drop();
    if (left == 0)
      delete owner;
    return left;
  }

private:
  std::atomic<uint32> count_{1};
};

// True when iid names I (I::iid).
template <class I> bool Is(const TUID iid) {
  return Steinberg::FUnknownPrivate::iidEqual(iid, I::iid.toTUID());
}

// Answers queryInterface for I with `self` seen as I, counted. Use:
//   if (Offer<IComponent>(this, iid, obj) || Offer<IPluginBase, IComponent>(this, iid, obj)) ...
// where the second form names the path to a base that several bases share.
template <class I, class Via = I, class Self> bool Offer(Self *self, const TUID iid, void **obj) {
  if (!Is<I>(iid))
    return false;
  *obj = static_cast<I *>(static_cast<Via *>(self));
  self->addRef();
  return true;
}

// Owns one reference to an interface.
template <class I> class Ptr {
public:
  Ptr() = default;
  // Takes over a reference the caller holds.
  static Ptr Adopt(I *p) {
    Ptr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ptr Share(I *p) {
    if (p)
      p->addRef();
    return Adopt(p);
  }
  // The object's I, when it has one.
  static Ptr Query(FUnknown *unknown) {
    void *obj = nullptr;
    if (!unknown || unknown->queryInterface(I::iid.toTUID(), &obj) != Steinberg::kResultOk)
      obj = nullptr;
    return Adopt(static_cast<I *>(obj));
  }
  Ptr(const Ptr &o) : p_(o.p_) {
    if (p_)
      p_->addRef();
  }
  Ptr(Ptr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ptr &operator=(Ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ptr() {
    if (p_)
      p_->release();
  }
  I *get() const { return p_; }
  I *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void **out() { // for calls that hand back a new reference
    *this = Ptr();
    return reinterpret_cast<void **>(&p_);
  }

private:
  I *p_ = nullptr;
};

// UTF-8 into a zero-ended UTF-16 field of `n` units (String128: 128), cut
// at a whole character.
inline void ToUtf16(const std::string &text, Steinberg::char16 *out, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < text.size() && k + 1 < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80)
      cp = c;
    else if ((c >> 5) == 6 && i + 1 < text.size())
      cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu), len = 2;
    else if ((c >> 4) == 14 && i + 2 < text.size())
      cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu), len = 3;
    else if ((c >> 3) == 30 && i + 3 < text.size())
      cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
           (text[i + 3] & 0x3Fu),
      len = 4;
    i += len;
    if (cp >= 0x10000) {
      if (k + 2 >= n)
        break;
      cp -= 0x10000;
      out[k++] = Steinberg::char16(0xD800 + (cp >> 10));
      out[k++] = Steinberg::char16(0xDC00 + (cp & 0x3FF));
    } else {
      out[k++] = Steinberg::char16(cp);
    }
  }
  if (n)
    out[k] = 0;
}

// A zero-ended UTF-16 string (at most `n` units read) as UTF-8; a lone
// surrogate becomes U+FFFD.
inline std::string FromUtf16(const Steinberg::char16 *in, size_t n = 128) {
  std::string s;
  for (size_t i = 0; in && i < n && in[i]; ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += char(0xE0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | (cp >> 18));
      s += char(0x80 | ((cp >> 12) & 0x3F));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

// A fixed 8-bit field (PClassInfo's name, category...): cut, zero-ended.
inline void CopyText(char *out, size_t n, const char *text) {
  if (!n)
    return;
  const size_t len = text ? std::min(std::strlen(text), n - 1) : 0;
  std::memcpy(out, text, len);
  out[len] = 0;
}

} // namespace vorlen_vst3
