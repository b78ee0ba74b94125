#pragma once

// ASSERT_* cannot be used inside a coroutine (it returns void); this records
// the failure and leaves the coroutine instead.

#include <gtest/gtest.h>

#define CO_ASSERT_TRUE(cond)           \
  if (!(cond)) {                       \
    ADD_FAILURE() << "failed: " #cond; \
    co_return;                         \
  }
