"""Table tests for the configure-time check of the build-time settings."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "cmake"))
import check_settings  # noqa: E402

GOOD_P256 = "BMozkbYKgNJQneIYuO9DTIE1BTE5LPkXYadfU5hpUbNvOp5+dv80WeyIA8X0HD3B3NAExQW9rkb01M7UUwE8m24="
GOOD_ED25519 = "Poxf0AiIrtchxfttRAFNhyVhz1M52SniBxunpjU4KWA="


class CheckSettings(unittest.TestCase):
    def test_accepts(self):
        for name, value in [
            ("DEFAULT_SERVER", "https://catalog.lumivox.example"),
            ("MAIN_SITE", "https://www.lumivox.example"),
            ("COMPANION_HOST", "https://a-b.example"),
            ("MAIN_SITE", "https://www.lumivox.example:8443"),
            ("COMPANION_HOST", "https://desktop.corvantis.example:1"),
            ("COMPANION_HOST", "https://desktop.corvantis.example:443"),
            ("COMPANION_HOST", "https://desktop.corvantis.example:65535"),
            ("UPDATE_HOST", "updates.lumivox.example"),
            ("DOWNLOAD_PAGE", "https://download.lumivox.example/download"),
            ("UPDATE_KEY", GOOD_P256),
            ("CORVANTIS_KEY", GOOD_ED25519),
            ("VERSION", "0.1.22"),
            ("INSTALLER_PUBLISHER", ""),
            ("INSTALLER_PUBLISHER", "CN=Lumivox KK"),
            ("INSTALLER_PUBLISHER", 'CN=株式会社ルミボックス, O="Lumivox, Inc.", L=渋谷区, C=JP'),
        ]:
            with self.subTest(name=name, value=value):
                self.assertIsNone(check_settings.check(name, value))

    def test_rejects(self):
        flipped_y = GOOD_P256[:80] + ("A" if GOOD_P256[80] != "A" else "B") + GOOD_P256[81:]
        compressed = "Aw" + GOOD_P256[2:]
        for name, value in [
            ("DEFAULT_SERVER", "http://catalog.lumivox.example"),
            ("DEFAULT_SERVER", "https://catalog.lumivox.example:443"),
            ("DEFAULT_SERVER", "https://catalog.lumivox.example/"),
            ("DEFAULT_SERVER", "https://catalog.lumivox.example/v1"),
            ("DEFAULT_SERVER", "https://catalog.lumivox.example:8443"),
            ("MAIN_SITE", "https://user@www.lumivox.example"),
            ("MAIN_SITE", "https://user@www.lumivox.example:8443"),
            ("MAIN_SITE", "http://www.lumivox.example:8443"),
            ("MAIN_SITE", "https://www.lumivox.example:"),
            ("MAIN_SITE", "https://www.lumivox.example:0"),
            ("MAIN_SITE", "https://www.lumivox.example:65536"),
            ("MAIN_SITE", "https://www.lumivox.example:08443"),
            ("MAIN_SITE", "https://www.lumivox.example:84a3"),
            ("MAIN_SITE", "https://www.lumivox.example:8443:8443"),
            ("MAIN_SITE", "https://:8443"),
            ("COMPANION_HOST", ""),
            ("COMPANION_HOST", "https://desktop.corvantis.example/"),
            ("COMPANION_HOST", "https://desktop.corvantis.example:8443/"),
            ("COMPANION_HOST", "https://desktop.corvantis.example:8443/desktop"),
            ("COMPANION_HOST", "https://desktop.corvantis.example:8443?x=1"),
            ("COMPANION_HOST", "https://desktop.corvantis.example:8443#top"),
            ("COMPANION_HOST", "https://desktop.corvantis.example?x=1"),
            ("COMPANION_HOST", "https://desktop.corvantis.example#top"),
            ("UPDATE_HOST", "https://updates.lumivox.example"),
            ("UPDATE_HOST", "updates.lumivox.example:443"),
            ("DOWNLOAD_PAGE", "https://download.lumivox.example/downloads"),
            ("DOWNLOAD_PAGE", "https://download.lumivox.example/"),
            ("DOWNLOAD_PAGE", "http://download.lumivox.example/download"),
            ("DOWNLOAD_PAGE", "https://download.lumivox.example/download?x=1"),
            ("UPDATE_KEY", GOOD_P256[:-4]),
            ("UPDATE_KEY", GOOD_P256.replace("+", "-")),
            ("UPDATE_KEY", flipped_y),
            ("UPDATE_KEY", compressed),
            ("UPDATE_KEY", GOOD_ED25519),
            ("CORVANTIS_KEY", GOOD_ED25519[:-1]),
            ("CORVANTIS_KEY", GOOD_P256),
            ("CORVANTIS_KEY", "//////////////////////////////////////////8="),
            ("VERSION", "0.1"),
            ("VERSION", "01.1.22"),
            ("INSTALLER_PUBLISHER", "Lumivox KK"),
            ("INSTALLER_PUBLISHER", "O=Lumivox KK, C=JP"),
            ("INSTALLER_PUBLISHER", "XCN=Lumivox KK"),
            ("INSTALLER_PUBLISHER", "CN=Lumivox\nKK"),
            ("INSTALLER_PUBLISHER", "CN=" + "x" * 1022),
            ("NOT_A_SETTING", "x"),
        ]:
            with self.subTest(name=name, value=value):
                self.assertIsNotNone(check_settings.check(name, value))

    def test_off_curve_ed25519_point(self):
        # y = 2 gives x^2 = 3/(4d+1), which is not a square modulo 2^255-19.
        raw = (2).to_bytes(32, "little")
        self.assertFalse(check_settings.ed25519_point_ok(raw))
        import base64
        self.assertIsNotNone(check_settings.check("CORVANTIS_KEY", base64.b64encode(raw).decode()))

    def test_main_reports_every_bad_value(self):
        self.assertEqual(check_settings.main(["VERSION=0.1.22", "UPDATE_HOST=x.example"]), 0)
        self.assertEqual(check_settings.main(["VERSION=1", "UPDATE_HOST=x.example"]), 1)


if __name__ == "__main__":
    unittest.main()
