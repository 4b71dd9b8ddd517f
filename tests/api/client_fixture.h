// An ApiClient pointed at the stand-in services, with short time limits.
#pragma once

#include <chrono>
#include <memory>

#include "api/api_client.h"
#include "standin/standin.h"
#include "support/time_scale.h"
#include "temp_dir.h"

namespace kev::testing {

class ClientTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        svc = std::make_unique<standin::ServiceStandin>();
        // make_client loads this file, so it has to be written before a client is made.
        svc->write_config(dir);
    }
    void TearDown() override {
        // The client goes first, while the services it talks to still exist.
        client.reset();
        svc.reset();
        TempDirTest::TearDown();
    }
    static api::ClientTimeouts short_timeouts() {
        api::ClientTimeouts t;
        t.request = scaled(std::chrono::milliseconds(800));
        t.login = scaled(std::chrono::milliseconds(800));
        t.probe = scaled(std::chrono::milliseconds(400));
        return t;
    }
    api::ApiClient& make_client(api::ClientTimeouts t = short_timeouts()) {
        auto config = api::load_config(dir);
        EXPECT_TRUE(config.ok());
        // Replaces the previous client, so a reference from an earlier call dangles from here on.
        // If loading failed, the test is already marked failed and goes on with the defaults.
        client = api::ApiClient::create(dir, config.value_or(api::Config{}), t);
        return *client;
    }
    api::ApiClient& signed_in(const std::string& token = "tok-1") {
        auto& c = make_client();
        c.set_token(token);
        return c;
    }

    std::unique_ptr<standin::ServiceStandin> svc;
    std::unique_ptr<api::ApiClient> client;
};

}  // namespace kev::testing
