// The window's options, the chain built from them, the rights check and the price line.
#include "retouch_fixture.h"

#include <cmath>

#include "ops/retouch/options.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/rights.h"

namespace kev::ops::retouch::test {
namespace {

using nlohmann::json;
using standin::Reply;

// Pins the stored text exactly: keys come out in alphabetical order, and whole values keep their
// ".0", so they read back as floats. Teeth is the one switch with two amounts, b and h, instead of
// a single v.
TEST(RetouchOptionsText, DefaultsRoundTripAndWrongKindsKeepDefaults) {
    const RetouchOptions defaults;
    EXPECT_EQ(
        retouch_options_text(defaults),
        R"({"bd-on":true,"bd-v":100.0,"dnb-on":true,"dnb-v":45.0,"eyes-on":true,"eyes-v":40.0,)"
        R"("heal-on":true,"heal-v":100.0,"matt-on":true,"matt-v":35.0,"skin-on":true,"skin-v":70.0,)"
        R"("teeth-b":6.0,"teeth-h":10.0,"teeth-on":true,"vol-on":true,"vol-v":30.0})");
    RetouchOptions changed;
    changed.skin_on = false;
    changed.eyes_v = 12.5f;
    EXPECT_EQ(retouch_options_from_text(retouch_options_text(changed)), changed);
    // A value of the wrong JSON kind costs only its own field: the string "80" leaves skin_v at 70
    // and null leaves matt_v at 35, while vol-on beside them is still read. Numbers above 100 come
    // through as written, with no clamping.
    const auto read = retouch_options_from_text(
        R"({"bd-on": 1, "skin-v": "80", "heal-v": 150, "bd-v": 250, "matt-v": null, "vol-on": false})");
    EXPECT_TRUE(read.bd_on);
    EXPECT_EQ(read.skin_v, 70.0f);
    EXPECT_EQ(read.heal_v, 150.0f);
    EXPECT_EQ(read.bd_v, 250.0f);
    EXPECT_EQ(read.matt_v, 35.0f);
    EXPECT_FALSE(read.vol_on);
    // Text that does not parse gives the full defaults instead of throwing.
    EXPECT_EQ(retouch_options_from_text("not json"), defaults);
    RetouchOptions odd;
    // JSON has no NaN, so the library writes null. Read back, a null keeps the default, as matt-v
    // does above.
    odd.dnb_v = std::nanf("");
    EXPECT_NE(retouch_options_text(odd).find(R"("dnb-v":null)"), std::string::npos);
}

TEST(RetouchOptionsText, StoredInTheSettingsOfTheBaseFolder) {
    kev::testing::TempDir dir;
    // A folder where nothing has been saved yet gives the defaults.
    EXPECT_EQ(load_retouch_options(dir.path()), RetouchOptions{});
    RetouchOptions o;
    o.teeth_on = false;
    save_retouch_options(dir.path(), o);
    EXPECT_EQ(load_retouch_options(dir.path()), o);
}

TEST(RetouchChain, StepsOfTheEnabledSwitchesInTheirOrder) {
    RetouchOptions off;
    off.bd_on = off.heal_on = off.skin_on = off.matt_on = off.dnb_on = off.teeth_on = off.eyes_on =
        off.vol_on = false;
    // With every switch off the chain is null, not an empty array.
    EXPECT_TRUE(build_retouch_chain(off).is_null());
    RetouchOptions teeth = off;
    teeth.teeth_on = true;
    EXPECT_EQ(build_retouch_chain(teeth).dump(), R"([{"params":{"b":6,"h":10},"tool":"teeth"}])");
    // The options hold floats, but the step must carry a true integer: a 6.0 here would change the
    // dumped text above.
    EXPECT_TRUE(build_retouch_chain(teeth)[0]["params"]["b"].is_number_unsigned());
    RetouchOptions all;
    // Halves round away from zero: 70.5 becomes 71 and -2.5 becomes -3, where rounding to even
    // would give 70 and -2.
    all.skin_v = 70.5f;
    all.heal_v = -2.5f;
    const auto chain = build_retouch_chain(all);
    ASSERT_EQ(chain.size(), 8u);
    std::vector<std::string> tools;
    for (const auto& s : chain) {
        tools.push_back(s["tool"]);
    }
    // The chain has its own fixed order, unlike the alphabetical keys of the stored text. The
    // indices used in the checks around this one rely on it.
    EXPECT_EQ(tools, (std::vector<std::string>{"backdrop", "heal", "skintone", "mattifier", "dnb",
                                               "teeth", "eyes", "volumes"}));
    EXPECT_EQ(chain[2]["params"]["fx"], 71);
    EXPECT_EQ(chain[1]["params"]["sensitivity"], -3);
    // The 45 of the option becomes a fraction of 1. The division has to be done in double: a float
    // 0.45 is too far off for this comparison.
    EXPECT_DOUBLE_EQ(chain[4]["params"]["alpha"].get<double>(), 0.45);
    EXPECT_EQ(chain[7]["params"].dump(), R"({"blend":30,"mode":"auto"})");
    all.skin_v = 70.4f;
    EXPECT_EQ(build_retouch_chain(all)[2]["params"]["fx"], 70);
}

using RetouchRightsTest = RetouchTest;

TEST_F(RetouchRightsTest, SiteAnswersBecomeRights) {
    struct Case {
        std::string reply;
        int ownership_status;  // the isuseralbum answer's status
        bool allowed;
        std::optional<std::string> reason;
        std::optional<double> price;
        bool unlimited;
    };
    // Permission needs the number 1 in both places: "ok":true is a refusal, and "allowed":"1"
    // grants nothing though its reason is kept. An album that is absent, or refused as not_found,
    // turns into not_found_foreign when the ownership request answers 200 with res 0; if that
    // request fails with 500, the plain not_found stays. An entry that is not an object gives a
    // refusal without a reason.
    const std::vector<Case> cases = {
        {R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5,"reason":"x"}}})", 200, true, "x",
         12.5, false},
        {R"({"ok":true,"albums":{"77":{"allowed":1}}})",
         200,
         false,
         "сайт отказал в проверке",
         {},
         false},
        {R"({"ok":1,"unlimited":1,"albums":{}})", 200, false, "not_found_foreign", {}, true},
        {R"({"ok":1,"albums":{}})", 500, false, "not_found", {}, false},
        {R"({"ok":1,"albums":{"77":{"allowed":0}}})", 200, false, {}, {}, false},
        {R"({"ok":1,"albums":{"77":{"allowed":0,"reason":"not_found"}}})",
         200,
         false,
         "not_found_foreign",
         {},
         false},
        {R"({"ok":1,"albums":{"77":{"allowed":"1","reason":"tariff_denied"}}})",
         200,
         false,
         "tariff_denied",
         {},
         false},
        {R"({"ok":1,"albums":{"77":3}})", 200, false, {}, {}, false},
        {R"("text")", 200, false, "сайт отказал в проверке", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        svc_.site.route("GET", "/api/lr/retouch/check", Reply::json(c.reply));
        svc_.site.route("GET", "/api/77/isuseralbum",
                        Reply::json(R"({"res":0})", c.ownership_status));
        const auto r = check_retouch_rights(*client_, 77, 0);
        // A refusal or an answer of an odd shape is still an answer; error is kept for a check
        // that could not be made.
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.allowed, c.allowed);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.price, c.price);
        EXPECT_EQ(r.unlimited, c.unlimited);
    }
    const auto asked = svc_.site.requests_to("/api/lr/retouch/check");
    ASSERT_FALSE(asked.empty());
    // The count passed was 0, yet the site is asked about 1 frame.
    EXPECT_EQ(asked[0].query, "ids=77&qty=1");
    // Only the site's refusal of the sign-in says the session has ended.
    svc_.site.route("GET", "/api/lr/retouch/check", Reply::json(R"({"error":"x"})", 401));
    EXPECT_TRUE(check_retouch_rights(*client_, 77, 3).session_ended);
    svc_.site.route("GET", "/api/lr/retouch/check", Reply::json(R"({"error":"x"})", 500));
    EXPECT_FALSE(check_retouch_rights(*client_, 77, 3).session_ended);
    svc_.site.stop();
    // With the server stopped there is no answer at all: that is an error, but not a reason to
    // treat the user as signed out.
    const auto down = check_retouch_rights(*client_, 77, 3);
    EXPECT_TRUE(down.error);
    EXPECT_FALSE(down.session_ended);
}

TEST(RetouchPriceText, WholeAmountsWithoutDecimals) {
    auto priced = [](double p) {
        RetouchRights r;
        r.allowed = true;
        r.price = p;
        return r;
    };
    EXPECT_EQ(retouch_price_text(priced(12.5), 3), "12.50 ₽/кадр · всего 37.50 ₽");
    EXPECT_EQ(retouch_price_text(priced(10), 4), "10 ₽/кадр · всего 40 ₽");
    // The total is taken from the unrounded price: 0.333 × 3 = 0.999, shown as 1, where 0.33 × 3
    // would show 0.99. Whether decimals are dropped is decided after rounding to two places.
    EXPECT_EQ(retouch_price_text(priced(0.333), 3), "0.33 ₽/кадр · всего 1 ₽");
    EXPECT_EQ(retouch_price_text(priced(0), 3), "");
    auto unlimited = priced(5);
    // An unlimited plan hides the price line even when the site also names a price.
    unlimited.unlimited = true;
    EXPECT_EQ(retouch_price_text(unlimited, 3), "");
}

TEST_F(RetouchRightsTest, PendingCountsOfTheOrder) {
    // An item with an "out" path counts as waiting (a), one without it as in work (b and c). Left
    // out are d, of another album, and e, whose album_id is the string "77" and not a number.
    save_pending_retouch(base_, json::parse(R"({
        "a": {"album_id": 77, "out": "/r/a.jpg"}, "b": {"album_id": 77}, "c": {"album_id": 77},
        "d": {"album_id": 8, "out": "/x"}, "e": {"album_id": "77"}})"));
    const auto c = pending_counts(base_, 77);
    EXPECT_EQ(c.waiting, 1u);
    EXPECT_EQ(c.in_work, 2u);
}

}  // namespace
}  // namespace kev::ops::retouch::test
