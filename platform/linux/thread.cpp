/*
 * Sets and reads the calling thread's name through pthreads; a longer name is cut to 15 bytes.
 */
#include "platform/thread.hpp"

#include <array>

#include <pthread.h>

namespace platform {

void set_current_thread_name(std::string_view name) {
  std::array<char, 16> buf{};  // the kernel's limit, NUL included
  // The last byte of buf stays zero and ends the string, as copy adds no NUL.
  name = name.substr(0, buf.size() - 1);
  name.copy(buf.data(), name.size());
  pthread_setname_np(pthread_self(), buf.data());
}

std::string current_thread_name() {
  std::array<char, 16> buf{};
  if (pthread_getname_np(pthread_self(), buf.data(), buf.size()) != 0) return {};
  return buf.data();
}

}  // namespace platform
