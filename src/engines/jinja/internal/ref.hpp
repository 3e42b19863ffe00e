// The counting policy of the Jinja engine's shared objects (internal).
//
// Values share the objects behind them (owned strings, lists, maps,
// namespaces, callables, loop states) through Ref, a reference count of our
// own. Threading rule: a count belongs to the thread that made it. A render
// runs on one thread and none of its values leave it, so the counts are
// plain integers, not atomics (copying a value is the interpreter's most
// frequent operation). Anything shared between threads is referenced without
// a count: objects that outlive every render (the built-in functions, a
// parsed template's constants) and the objects of an arena (a render's
// context, a host's bindings), see unowned(). Such a Ref may be copied by
// any thread; a counted one never crosses to another.
//
// WeakRef observes an object without keeping it: a frame hands one to the
// macros and loops that point into it, so that they can tell it has ended.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace tessil::jinja {

// The counts, placed right before the object they count.
struct RefCounts {
  std::uint32_t strong = 1;
  std::uint32_t weak = 0;
  void (*destroy)(RefCounts*) noexcept;

  // The last strong reference went: the object goes now, its memory when
  // no weak reference is left either. Out of line: rare next to copies.
  [[gnu::noinline]] void expire() noexcept {
    ++weak;  // keeps the memory while the destructor drops weak references
    destroy(this);
    if (--weak == 0) ::operator delete(static_cast<void*>(this));
  }
  void drop_weak() noexcept {
    if (--weak == 0 && strong == 0) ::operator delete(static_cast<void*>(this));
  }
};

template <class T>
struct RefBox : RefCounts {
  union {
    T value;
  };
  template <class... Args>
  explicit RefBox(Args&&... args) : value(std::forward<Args>(args)...) {
    destroy = [](RefCounts* c) noexcept { static_cast<RefBox*>(c)->value.~T(); };
  }
  ~RefBox() {}  // the value is destroyed by `destroy`, the box by expire()
};

template <class T>
class WeakRef;

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref& other) noexcept : ptr_(other.ptr_), counts_(other.counts_) { retain(); }
  Ref(Ref&& other) noexcept : ptr_(other.ptr_), counts_(other.counts_) {
    other.ptr_ = nullptr;
    other.counts_ = nullptr;
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) noexcept : ptr_(other.ptr_), counts_(other.counts_) {
    retain();
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(Ref<U>&& other) noexcept : ptr_(other.ptr_), counts_(other.counts_) {
    other.ptr_ = nullptr;
    other.counts_ = nullptr;
  }
  ~Ref() { release(); }

  Ref& operator=(const Ref& other) noexcept {
    Ref(other).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  void swap(Ref& other) noexcept {
    std::swap(ptr_, other.ptr_);
    std::swap(counts_, other.counts_);
  }

  // A reference that does not count (see the policy above).
  static Ref unowned(T* object) noexcept { return Ref(object, nullptr); }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U& operator*() const noexcept {
    return *ptr_;
  }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Strong references to a counted object; 0 for an unowned one.
  std::uint32_t use_count() const noexcept { return counts_ == nullptr ? 0 : counts_->strong; }

 private:
  template <class U>
  friend class Ref;
  friend class WeakRef<T>;
  template <class U, class... Args>
  friend Ref<U> make_ref(Args&&... args);

  Ref(T* ptr, RefCounts* counts) noexcept : ptr_(ptr), counts_(counts) {}
  void retain() const noexcept {
    if (counts_ != nullptr) ++counts_->strong;
  }
  void release() noexcept {
    if (counts_ != nullptr && --counts_->strong == 0) counts_->expire();
  }

  T* ptr_ = nullptr;
  RefCounts* counts_ = nullptr;
};

// A new counted T (one allocation for the object and its counts).
template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
  auto* box = new RefBox<T>(std::forward<Args>(args)...);
  return Ref<T>(&box->value, box);
}

template <class T>
Ref<T> unowned(T* object) noexcept {
  return Ref<T>::unowned(object);
}

template <class T>
class WeakRef {
 public:
  WeakRef() noexcept = default;
  WeakRef(const Ref<T>& ref) noexcept : ptr_(ref.ptr_), counts_(ref.counts_) {  // NOLINT: implicit as for weak_ptr
    if (counts_ != nullptr) ++counts_->weak;
  }
  WeakRef(const WeakRef& other) noexcept : ptr_(other.ptr_), counts_(other.counts_) {
    if (counts_ != nullptr) ++counts_->weak;
  }
  WeakRef(WeakRef&& other) noexcept : ptr_(other.ptr_), counts_(other.counts_) {
    other.ptr_ = nullptr;
    other.counts_ = nullptr;
  }
  ~WeakRef() {
    if (counts_ != nullptr) counts_->drop_weak();
  }
  WeakRef& operator=(WeakRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    std::swap(counts_, other.counts_);
    return *this;
  }

  // True once the object is gone (and for an empty or unowned reference).
  bool expired() const noexcept { return counts_ == nullptr || counts_->strong == 0; }
  Ref<T> lock() const noexcept {
    if (expired()) return Ref<T>();
    ++counts_->strong;
    return Ref<T>(ptr_, counts_);
  }

 private:
  T* ptr_ = nullptr;
  RefCounts* counts_ = nullptr;
};

}  // namespace tessil::jinja
