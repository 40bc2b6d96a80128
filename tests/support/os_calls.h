#pragma once
// Test support: one entry of the OS call table (platform/os/calls.h)
// replaced for the life of an object, so that a test meets the program
// with exactly one fault of the operating system:
//
//   // every write takes half of what it is given
//   ScopedOsCall<&OsCallTable::write> half([](int fd, const void* data, size_t size) {
//     return OsRealCalls().write(fd, data, size > 1 ? size / 2 : size);
//   });
//   // SO_PEERCRED cannot be read
//   ScopedOsCall<&OsCallTable::getsockopt> noCredentials(
//       [](int fd, int level, int name, void* value, socklen_t* length) {
//         if (level == SOL_SOCKET && name == SO_PEERCRED) return OsCallFails(EACCES);
//         return OsRealCalls().getsockopt(fd, level, name, value, length);
//       });
//
//   // the disk is full
//   ScopedOsCall<&OsCallTable::write> full([](int, const void*, size_t) {
//     return OsCallFails<ssize_t>(ENOSPC);
//   });
//
// The replacement may capture (a count, the descriptor to fail); it answers
// as the call would, -1 with errno set (OsCallFails). The entry goes back
// to what it was at the end of the scope, an outer replacement too;
// ResetTestHooks puts every entry back to the system's call.

#include <cerrno>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/os/calls.h"

// For a replacement: the failure of a call, -1 with errno set to error
// (OsCallFails<ssize_t>(ENOSPC) for a read or a write).
template <class Answer = int>
Answer OsCallFails(int error) {
  errno = error;
  return Answer(-1);
}

namespace os_calls_detail {

template <class Pointer>
struct SignatureOf;
template <class R, class... A>
struct SignatureOf<R (*)(A...)> {
  using Type = R(A...);
};

// One slot per entry: the table holds plain function pointers (a signal
// handler calls through them), so the replacement is reached through a
// plain function that calls what the test gave.
template <auto Member, class Signature>
struct Slot;
template <auto Member, class R, class... A>
struct Slot<Member, R(A...)> {
  static inline std::function<R(A...)> Body;
  static R Call(A... arguments) { return Body(arguments...); }
};

}  // namespace os_calls_detail

template <auto Member>
class ScopedOsCall {
  using Pointer = std::remove_reference_t<decltype(std::declval<OsCallTable&>().*Member)>;
  using Signature = typename os_calls_detail::SignatureOf<Pointer>::Type;
  using Slot = os_calls_detail::Slot<Member, Signature>;

 public:
  explicit ScopedOsCall(std::function<Signature> replacement)
      : savedEntry_(OsCalls().*Member), savedBody_(std::move(Slot::Body)) {
    if (savedEntry_ == &Slot::Call)
      replaced_ = savedBody_;
    else
      replaced_ = savedEntry_;
    Slot::Body = std::move(replacement);
    OsCalls().*Member = &Slot::Call;
  }
  ~ScopedOsCall() {
    OsCalls().*Member = savedEntry_;
    Slot::Body = std::move(savedBody_);
  }
  ScopedOsCall(const ScopedOsCall&) = delete;
  ScopedOsCall& operator=(const ScopedOsCall&) = delete;

  // What this one replaced (the system's call, or an outer replacement),
  // for a replacement that passes some calls on.
  const std::function<Signature>& Replaced() const { return replaced_; }

 private:
  Pointer savedEntry_;
  std::function<Signature> savedBody_;
  std::function<Signature> replaced_;
};
