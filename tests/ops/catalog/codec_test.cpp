// catalog.json and catalog_journal.json: the exact bytes written, and the strict reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/catalog/journal.h"
#include "ops/catalog/manifest.h"

namespace kev::ops::catalog {
namespace {

// Compares the encoders with literal file texts and feeds hand-written JSON to the decoders. Two
// sample builders supply the values for the round trips, so a sample and its expected text must
// change together. The remaining tests pin what a reader accepts, what it fills in and what makes
// it refuse a whole file. This sample holds one teacher with an id and a photo and one with
// neither, which covers both forms of sotr_id and an empty photo list.
Manifest sample_manifest() {
    Manifest m;
    m.local_ref = "ref-s";
    m.city_id = 12;
    m.org_id = 340;
    m.title = "Школа \"№5\"\nкорпус\x01";
    // Filled by position, so adding or moving a field in PhotoRec shifts these values. Eight of
    // the eleven are strings, and a swap among them would still compile.
    PhotoRec p{77, "77.webp", "aa", 1200, 1600, "missing", "synced", "ih", "p6", "dh", ""};
    m.teachers.push_back(TeacherRec{"ref-t1", 9, "Иванова Анна", "Иванова Анна", {p}});
    m.teachers.push_back(TeacherRec{"ref-t2", std::nullopt, "Петров", "Петров", {}});
    return m;
}

// Fixes key order, two-space indents, "[]" for an empty list and the absence of a final newline.
// Any change here means that manifests are written differently on disk.
const std::string SAMPLE_MANIFEST_BYTES =
    "{\n"
    "  \"version\": 1,\n"
    "  \"local_ref\": \"ref-s\",\n"
    "  \"city_id\": 12,\n"
    "  \"org_id\": 340,\n"
    "  \"title\": \"Школа \\\"№5\\\"\\nкорпус\\u0001\",\n"
    "  \"teachers\": [\n"
    "    {\n"
    "      \"local_ref\": \"ref-t1\",\n"
    "      \"sotr_id\": 9,\n"
    "      \"fio\": \"Иванова Анна\",\n"
    "      \"dir\": \"Иванова Анна\",\n"
    "      \"photos\": [\n"
    "        {\n"
    "          \"photo_id\": 77,\n"
    "          \"file\": \"77.webp\",\n"
    "          \"md5\": \"aa\",\n"
    "          \"w\": 1200,\n"
    "          \"h\": 1600,\n"
    "          \"orig\": \"missing\",\n"
    "          \"state\": \"synced\",\n"
    "          \"ihash\": \"ih\",\n"
    "          \"ph64\": \"p6\",\n"
    "          \"dhash\": \"dh\",\n"
    "          \"client_ref\": \"\"\n"
    "        }\n"
    "      ]\n"
    "    },\n"
    "    {\n"
    "      \"local_ref\": \"ref-t2\",\n"
    "      \"sotr_id\": null,\n"
    "      \"fio\": \"Петров\",\n"
    "      \"dir\": \"Петров\",\n"
    "      \"photos\": []\n"
    "    }\n"
    "  ]\n"
    "}";

TEST(ManifestCodec, GoldenBytesRoundTrip) {
    EXPECT_EQ(encode_manifest(sample_manifest()), SAMPLE_MANIFEST_BYTES);
    auto back = decode_manifest(SAMPLE_MANIFEST_BYTES);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample_manifest());
    // Encoding the decoded value again also reveals a lost field that the comparison above might
    // not look at.
    EXPECT_EQ(encode_manifest(*back), SAMPLE_MANIFEST_BYTES);
}

TEST(ManifestCodec, DefaultsKeptValuesAndIgnoredKeys) {
    // Whitespace around the document is allowed, and an object without keys is a valid manifest
    // made of defaults.
    auto empty = decode_manifest(" \r\n{}\t");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Manifest{});
    EXPECT_EQ(encode_manifest(*empty),
              "{\n  \"version\": 1,\n  \"local_ref\": \"\",\n  \"city_id\": 0,\n  \"org_id\": 0,\n"
              "  \"title\": \"\",\n  \"teachers\": []\n}");

    // Version 7 is kept as read and written back, not reset to the default 1. Unknown keys are
    // skipped even when nested, and they are gone after the next write.
    auto odd = decode_manifest(
        R"({"version":7,"extra":{"a":[1,{"b":null}]},"teachers":[{"fio":"А","sotr_id":0,"x":true},)"
        R"({"fio":"Б","sotr_id":null}]})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->version, 7u);
    ASSERT_EQ(odd->teachers.size(), 2u);
    // Zero is a value of its own here: it is written back as 0, while an empty id is written as
    // null.
    EXPECT_EQ(odd->teachers[0].sotr_id, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(odd->teachers[1].sotr_id);
    const std::string again = encode_manifest(*odd);
    EXPECT_NE(again.find("\"version\": 7,"), std::string::npos);
    EXPECT_NE(again.find("\"sotr_id\": 0,"), std::string::npos);
    EXPECT_NE(again.find("\"sotr_id\": null,"), std::string::npos);
    EXPECT_EQ(again.find("extra"), std::string::npos);
}

TEST(ManifestCodec, PositionalArrayForm) {
    // Fields in declared order; missing tail values take their defaults.
    auto m = decode_manifest(R"([3,"r",1,2,"T",[["t",5,"Ф","d",[[9,"9.webp"]]]]])");
    // The values map onto the fields in turn: 3 is the version, "r" the local_ref, 1 and 2 the
    // city and organization, "T" the title. The photo [9,"9.webp"] stops after two fields, so its
    // state is the empty string.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, 3u);
    EXPECT_EQ(m->title, "T");
    ASSERT_EQ(m->teachers.size(), 1u);
    EXPECT_EQ(m->teachers[0].sotr_id, std::optional<std::uint64_t>(5));
    ASSERT_EQ(m->teachers[0].photos.size(), 1u);
    EXPECT_EQ(m->teachers[0].photos[0].file, "9.webp");
    EXPECT_EQ(m->teachers[0].photos[0].state, "");
    // Missing values are filled in, but a seventh one has no field to go to and refuses the file.
    EXPECT_FALSE(decode_manifest(R"([1,"r",1,2,"T",[],"surplus"])"));
}

TEST(ManifestCodec, StrictReaderRefusesTheWholeFile) {
    const std::vector<std::string> broken = {
        "",
        "  \n ",
        "\xEF\xBB\xBF{}",
        "{} x",
        "{}{}",
        R"({"title":"a","title":"b"})",
        R"({"teachers":[{"fio":"a","fio":"a"}]})",
        R"({"teachers":[{"sotr_id":"5"}]})",
        R"({"teachers":[{"photos":[{"w":-1}]}]})",
        R"({"teachers":[{"photos":[{"h":1.5}]}]})",
        R"({"teachers":[{"photos":[{"h":2.0}]}]})",
        R"({"teachers":[{"photos":[{"w":1e3}]}]})",
        R"({"teachers":[{"photos":[{"md5":null}]}]})",
        R"({"version":4294967296})",
        R"({"org_id":18446744073709551616})",
        R"({"city_id":true})",
        R"({"title":5})",
        R"({"teachers":{}})",
        R"({"teachers":[5]})",
        "{\"title\":\"\xC3\x28\"}",
        R"({"title":"\ud800"})",
        "[]x",
        "\"text\"",
    };
    for (const std::string& text : broken)
        EXPECT_FALSE(decode_manifest(text)) << text;
    // The largest 32-bit and 64-bit values still pass, so the limits tested above are exact.
    EXPECT_TRUE(decode_manifest(R"({"version":4294967295,"org_id":18446744073709551615})"));
}

Journal sample_journal() {
    Journal j;
    j.version = 2;
    j.updated = 1700000000;
    j.cities = {CityDir{"Москва", 12, "ref-c", "Москва"}};
    // The keys are strings, so numeric ids and a reference such as "c-ref" can share the map. They
    // sort as text: "123" comes before "45".
    j.photos["45"] = JournalPhoto{"m", "i", "p", "d", 10, 20, 12, 340, 9, "/cat/Москва/a.jpg"};
    j.photos["123"] = JournalPhoto{};
    j.photos["c-ref"] = JournalPhoto{};
    j.deleted = {DeletedEntry{5, "/cat/x.jpg", dims_text(1200, 1600), "дубль"}};
    return j;
}

TEST(JournalCodec, GoldenBytesAndKeyOrder) {
    // A default photo is written with all its keys, zeros and empty strings included. The indents
    // are those of an entry inside "photos", and the text starts at the brace because the key is
    // added where it is used.
    const std::string empty_photo =
        "{\n      \"md5\": \"\",\n      \"ihash\": \"\",\n      \"ph64\": \"\",\n"
        "      \"dhash\": \"\",\n      \"w\": 0,\n      \"h\": 0,\n      \"city_id\": 0,\n"
        "      \"org_id\": 0,\n      \"sotr_id\": 0,\n      \"file\": \"\"\n    }";
    // The dims literal is split after \x97 because a hex escape takes in every hex digit that
    // follows, and the digits of 1600 would become part of it.
    const std::string expected =
        "{\n"
        "  \"version\": 2,\n"
        "  \"updated\": 1700000000,\n"
        "  \"cities\": [\n"
        "    {\n"
        "      \"dir\": \"Москва\",\n"
        "      \"city_id\": 12,\n"
        "      \"local_ref\": \"ref-c\",\n"
        "      \"title\": \"Москва\"\n"
        "    }\n"
        "  ],\n"
        "  \"photos\": {\n"
        "    \"123\": " +
        empty_photo +
        ",\n"
        "    \"45\": {\n"
        "      \"md5\": \"m\",\n"
        "      \"ihash\": \"i\",\n"
        "      \"ph64\": \"p\",\n"
        "      \"dhash\": \"d\",\n"
        "      \"w\": 10,\n"
        "      \"h\": 20,\n"
        "      \"city_id\": 12,\n"
        "      \"org_id\": 340,\n"
        "      \"sotr_id\": 9,\n"
        "      \"file\": \"/cat/Москва/a.jpg\"\n"
        "    },\n"
        "    \"c-ref\": " +
        empty_photo +
        "\n"
        "  },\n"
        "  \"deleted\": [\n"
        "    {\n"
        "      \"at\": 5,\n"
        "      \"file\": \"/cat/x.jpg\",\n"
        "      \"dims\": \"1200\xC3\x97"
        "1600\",\n"
        "      \"note\": \"дубль\"\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(encode_journal(sample_journal()), expected);
    auto back = decode_journal(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample_journal());

    // The one-city file has a single "city" object where the full journal has a "cities" list. Its
    // empty photos are written as "{}" and its empty deleted list as "[]".
    CityJournalFile city{2, 7, CityDir{"Тверь", 3, "r", "Тверь"}, {}, {}};
    const std::string city_bytes = encode_city_journal(city);
    EXPECT_EQ(city_bytes,
              "{\n  \"version\": 2,\n  \"updated\": 7,\n  \"city\": {\n    \"dir\": \"Тверь\",\n"
              "    \"city_id\": 3,\n    \"local_ref\": \"r\",\n    \"title\": \"Тверь\"\n  },\n"
              "  \"photos\": {},\n  \"deleted\": []\n}");
    EXPECT_EQ(decode_city_journal(city_bytes), city);
}

TEST(JournalCodec, ReadingRules) {
    // A later duplicate inside "photos" wins; anywhere else a duplicate refuses the file.
    auto j = decode_journal(R"({"photos":{"1":{"md5":"a"},"1":{"md5":"b"}},"comment":[1]})");
    // The unknown "comment" key is ignored here as it is in the manifest.
    ASSERT_TRUE(j);
    ASSERT_EQ(j->photos.size(), 1u);
    EXPECT_EQ(j->photos.at("1").md5, "b");

    // The tolerance for duplicates covers the photo keys alone: the second row repeats md5 within
    // one photo and is refused. The other rows repeat a key elsewhere, put a value of the wrong
    // type in a field, or give "photos" as a list.
    const std::vector<std::string> broken = {
        R"({"cities":[{"dir":"a","dir":"b"}]})", R"({"photos":{"1":{"md5":"a","md5":"b"}}})",
        R"({"updated":1,"updated":2})",          R"({"cities":[{"city_id":"1"}]})",
        R"({"photos":{"1":{"w":-3}}})",          R"({"photos":[]})",
        R"({"deleted":[{"at":null}]})",          R"({"deleted":[{"dims":1}]})",
    };
    for (const std::string& text : broken)
        EXPECT_FALSE(decode_journal(text)) << text;

    // A file without "city" still decodes and yields a default CityDir, so success alone does not
    // mean that a city was named.
    auto city = decode_city_journal(R"({"photos":{}})");
    ASSERT_TRUE(city);
    EXPECT_EQ(city->city, CityDir{});
    EXPECT_FALSE(decode_city_journal(R"({"city":{"dir":"a","dir":"a"}})"));
}

}  // namespace
}  // namespace kev::ops::catalog
