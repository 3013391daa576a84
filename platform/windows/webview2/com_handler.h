/*
 * Gives WebView2 callback objects a std::function body, plus an owning pointer. HandlerImpl is
 * specialised on the type of `&Iface::Invoke`, so `Handler<Iface>` takes its parameter list from
 * the interface, and Invoke forwards to the function. Com holds exactly one reference and releases
 * it on reset, move-assign, `put` or destruction. `make_handler` joins the two: the new object
 * starts with one reference, which the returned Com adopts without an AddRef.
 */
#pragma once
// A WebView2 callback object around a std::function, and a small owning pointer: the two COM
// shapes the page host needs.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace vl::wv2 {

template <class Iface, class Method> class HandlerImpl;

// Matches only Invoke methods that return HRESULT with STDMETHODCALLTYPE; Iface must also provide
// `kIid`.
template <class Iface, class... A>
class HandlerImpl<Iface, HRESULT (STDMETHODCALLTYPE Iface::*)(A...)> final : public Iface {
public:
  using Fn = std::function<HRESULT(A...)>;
  explicit HandlerImpl(Fn fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Answers only for IUnknown and Iface, both with the same pointer, and counts the reference it
    // hands out.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Iface::kIid)) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // The destructor is private, so the object can end only through this last Release.
    if (left == 0) delete this;
    return left;
  }
  // A handler with an empty function still reports S_OK.
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_ ? fn_(args...) : S_OK; }

private:
  ~HandlerImpl() = default;
  // Starts at 1 for the creator's reference; the count changes through atomic increments and
  // decrements.
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

template <class Iface> using Handler = HandlerImpl<Iface, decltype(&Iface::Invoke)>;

// Owns one reference.
template <class T> class Com {
public:
  Com() = default;
  // Adopts without AddRef, so a borrowed pointer needs its own AddRef first, as attach does.
  explicit Com(T* adopted) : p_(adopted) {}
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Com() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Drops the current reference, then lends the slot to an out-parameter; whatever is written
  // there becomes owned.
  T** put() {
    reset();
    return &p_;
  }

private:
  T* p_ = nullptr;
};

// A new handler with one reference, owned by the returned pointer.
template <class Iface, class F> Com<Iface> make_handler(F&& fn) {
  return Com<Iface>(new Handler<Iface>(typename Handler<Iface>::Fn(std::forward<F>(fn))));
}

} // namespace vl::wv2
