/*
 * Checks the conversion between catalog JSON and its records in both directions. decodeCatalog
 * turns a whole document into a catalog or an error, readApp fills one App from a parsed value,
 * and toJson writes an App back. Reading accepts missing, null and unknown keys but is strict
 * about types, while writing keeps a fixed key order.
 */
#include "catalog/catalog_records.hpp"

#include <gtest/gtest.h>

namespace lumivox {
namespace {

TEST(CatalogDocument, DecodesEveryField) {
    auto catalog = decodeCatalog(R"({
        "apps": [{"id": "ovidra", "name": "Ovidra", "summary": "s", "app_id": "{A}",
                  "executable": "o.exe", "latest": "1.2.3", "installer_url": "https://x/i",
                  "installer_sha256": "AB", "release_notes": "n", "manual_url": "https://x/m",
                  "available": false, "unavailable_reason": "r", "updateError": "u"}],
        "launcher": {"latest": "0.2.0", "installer_url": "https://x/l",
                     "installer_sha256": "cd", "release_notes": "ln"},
        "account": {"valid": true, "name": "someone"},
        "unknown": {"anything": [1, 2, 3]}
    })");
    // The unknown top-level key holds nested data and must be skipped without failing the decode.
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    const App& app = catalog->Apps[0];
    EXPECT_EQ(app.ID, "ovidra");
    EXPECT_EQ(app.AppID, "{A}");
    EXPECT_EQ(app.InstallerSHA256, "AB");
    EXPECT_EQ(app.Available, false);
    EXPECT_EQ(app.UnavailableReason, "r");
    EXPECT_EQ(app.UpdateError, "u");
    ASSERT_TRUE(catalog->Launcher);
    EXPECT_EQ(catalog->Launcher->Latest, "0.2.0");
    ASSERT_TRUE(catalog->Account);
    EXPECT_TRUE(catalog->Account->Valid);
    EXPECT_FALSE(catalog->verifiedFallback);
}

// One value of the wrong type, even inside a single app, rejects everything, so a caller never
// gets a partial catalog. The string "yes" is not taken as a boolean, nor the number 5 as an ID.
TEST(CatalogDocument, WrongShapesFailTheWholeDocument) {
    for (const char* text : {
             R"({"apps": [], "account": "someone"})",
             R"({"apps": [{"id": "a", "available": "yes"}]})",
             R"({"apps": [{"id": 5}]})",
             R"({"apps": {}})",
             R"({"launcher": []})",
             R"({"account": {"valid": "true"}})",
         }) {
        EXPECT_FALSE(decodeCatalog(text)) << text;
    }
}

TEST(CatalogDocument, NullsAndMissingKeysLeaveFieldsEmpty) {
    auto catalog = decodeCatalog(R"({"apps": [{"id": null}], "launcher": null, "account": null})");
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    // A null ID reads like an absent one: the app stays in the list with an empty ID.
    EXPECT_EQ(catalog->Apps[0].ID, "");
    EXPECT_FALSE(catalog->Launcher);
    EXPECT_FALSE(catalog->Account);
}

TEST(AppJson, WritesDeclarationOrderAndLeavesOutEmptyOptionalKeys) {
    App app;
    app.ID = "pellin";
    app.Name = "Pellin";
    // Comparing the dumped text pins the key order too. These ten keys are written even when
    // empty; updateError, available and unavailable_reason stay out until they are set.
    EXPECT_EQ(toJson(app).dump(),
              R"({"id":"pellin","name":"Pellin","summary":"","app_id":"","executable":"",)"
              R"("latest":"","installer_url":"","installer_sha256":"","release_notes":"",)"
              R"("manual_url":""})");

    app.UpdateError = "e";
    app.Available = false;
    app.UnavailableReason = "r";
    auto written = toJson(app);
    // Once set, updateError comes first, ahead of id.
    EXPECT_EQ(written.begin().key(), "updateError");
    EXPECT_EQ(written["available"], false);
    EXPECT_EQ(written["unavailable_reason"], "r");
}

TEST(AppJson, RoundTripsThroughTheReader) {
    App app;
    app.ID = "mirelo";
    app.Name = "Mirelo";
    app.Latest = "3.0.1";
    app.InstallerURL = "https://catalog.lumivox.example/i.exe";
    app.ReleaseNotes = "改善";
    App back;
    // Going through text, rather than handing the value straight over, also covers the encoding of
    // the non-ASCII release notes.
    auto value = json::Value::parse(toJson(app).dump());
    ASSERT_TRUE(readApp(value, back));
    EXPECT_EQ(back.ID, app.ID);
    EXPECT_EQ(back.Latest, app.Latest);
    EXPECT_EQ(back.InstallerURL, app.InstallerURL);
    EXPECT_EQ(back.ReleaseNotes, app.ReleaseNotes);
}

}  // namespace
}  // namespace lumivox
