// A fixture that owns one HTTP client over a running socket layer.
#pragma once

#include <gtest/gtest.h>

#include "online/services/proto_http.h"
#include "online/sockets/socket_layer.h"

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SocketCreate(2), 0);
    http_ = ProtoHttpCreate(4096);
    ASSERT_NE(http_, nullptr);
  }
  void TearDown() override {
    ProtoHttpDestroy(http_);
    SocketDestroy(0);
  }
  ProtoHttpRef* http_ = nullptr;
};
