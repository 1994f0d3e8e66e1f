"""The page in a real browser: Debian's chromium, driven by chromedriver
through python3-selenium, against zorva-fleet and the many-machine simulator
(tests/web/shop.py). Every wait is bounded; the shop and the browsers end
however the tests end.

    browser_test.py BUILD_DIR [unittest options]
"""

import json
import os
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(__file__))
from shop import CHANGED, Shop, password, program  # noqa: E402

BUILD = None
IN_CONNECTION = " In connection "
NO_CONNECTION = " No connection "


def browser(language="en", width=1280, height=900):
    """A headless chromium of its own, with a fresh profile and downloads folder."""
    profile = tempfile.mkdtemp(prefix="zorva-chromium-")
    downloads = tempfile.mkdtemp(prefix="zorva-downloads-")
    options = webdriver.ChromeOptions()
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
                     "--lang=" + language):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads, "download.prompt_for_download": False,
        "intl.accept_languages": language})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(20)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    driver.downloads = downloads
    return driver


def wait(driver, condition, seconds=10, poll=0.05):
    return WebDriverWait(driver, seconds, poll_frequency=poll).until(condition)


def login(driver, url, user):
    driver.get(url + "/")
    wait(driver, lambda d: d.find_elements(By.ID, "login-user"))
    driver.find_element(By.ID, "login-user").send_keys(user)
    driver.find_element(By.ID, "login-password").send_keys(password(user))
    driver.find_element(By.ID, "login-submit").click()
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".tile"))


def link_states(driver):
    """Each tile's link text, as shown, blanks and all."""
    return driver.execute_script(
        "const s = {}; for (const t of document.querySelectorAll('.tile'))"
        " s[t.dataset.machine] = t.querySelector('.link').textContent; return s;")


def api(driver, method, path, body=None):
    """A call from inside the page, with the session's cookie and CSRF token."""
    return driver.execute_async_script("""
        const [method, path, body, done] = arguments;
        fetch('/api/session').then(r => r.json()).then(s =>
          fetch(path, {method, headers: {'Content-Type': 'application/json',
                                        'X-CSRF-Token': s.csrf || ''},
                       body: body === null ? undefined : JSON.stringify(body)}))
          .then(r => done(r.status), e => done(String(e)));""", method, path, body)


def version_rows(driver):
    return driver.find_elements(By.CSS_SELECTOR, "#versions tbody tr")


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shop = Shop(BUILD).start()
        cls.drivers = []

    @classmethod
    def tearDownClass(cls):
        for d in cls.drivers:
            d.quit()
        cls.shop.stop()

    def open(self, user, **kwargs):
        d = browser(**kwargs)
        self.drivers.append(d)
        login(d, self.shop.url, user)
        return d

    @classmethod
    def admin(cls):
        if not hasattr(cls, "_admin"):
            cls._admin = browser()
            cls.drivers.append(cls._admin)
            login(cls._admin, cls.shop.url, "adela")
        return cls._admin

    def test_1_log_in_and_see_three_tiles_in_connection(self):
        d = self.admin()
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, ".tile")), 3)
        # The first keep-alive poll goes out 5 s after a machine starts.
        wait(d, lambda d: list(link_states(d).values()) == [IN_CONNECTION] * 3, 15)
        self.assertEqual(d.find_element(By.ID, "user").text, "adela (admin)")
        tile = d.find_element(By.CSS_SELECTOR, '.tile[data-machine="m0001"]')
        self.assertIn("PART 0001 V1", tile.text)
        self.assertIn("release 1", tile.text)
        self.assertNotIn("Drift", tile.text)

    def test_2_a_stopped_machine_says_no_connection_within_6_s_and_the_others_stay(self):
        d = self.admin()
        wait(d, lambda d: list(link_states(d).values()) == [IN_CONNECTION] * 3, 15)
        # One machine's port closes; another stops answering, which only its
        # next keep-alive poll can tell.
        self.shop.fault("m0002", "vanished")
        self.shop.fault("m0003", "silent")
        stopped = time.monotonic()
        took = {}

        def told(d):
            states = link_states(d)
            self.assertEqual(states["m0001"], IN_CONNECTION)
            for name in ("m0002", "m0003"):
                if name not in took and states[name] == NO_CONNECTION:
                    took[name] = time.monotonic() - stopped
            return len(took) == 2

        try:
            wait(d, told, 6)
        except TimeoutException:
            self.fail("6 s after they stopped the tiles say %r" % link_states(d))
        print("\n  %r: vanished m0002 after %.2f s, silent m0003 after %.2f s" %
              (NO_CONNECTION, took["m0002"], took["m0003"]))
        self.assertEqual(link_states(d)["m0001"], IN_CONNECTION)
        for name in ("m0002", "m0003"):
            self.shop.fault(name, "none")
        wait(d, lambda d: list(link_states(d).values()) == [IN_CONNECTION] * 3, 15)

    def test_3_back_up_now_adds_a_version(self):
        d = self.admin()
        d.get(self.shop.url + "/#/machine/m0001")
        wait(d, lambda d: len(version_rows(d)) == 1)
        d.find_element(By.ID, "backup").click()
        wait(d, lambda d: len(version_rows(d)) == 2, 30)
        newest = version_rows(d)[0].text
        self.assertIn("backup", newest)
        self.assertIn("adela", newest)
        self.assertIn("PART 0001 V2", newest)
        # The machine now holds another program than its release.
        wait(d, lambda d: "Drift" in d.find_element(By.ID, "machine-head").text)
        self.assertIn("Backed up as a new version.", d.find_element(By.ID, "message").text)

    def test_4_compare_two_versions_and_see_the_changed_ranges(self):
        d = self.admin()
        d.get(self.shop.url + "/#/machine/m0001")
        wait(d, lambda d: len(version_rows(d)) == 2)
        # A is the older (the vault's first), B the newest: chosen already.
        d.find_element(By.ID, "compare").click()
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#ranges tbody tr"))
        self.assertEqual(d.find_element(By.ID, "comment-a").text.strip(), "PART 0001 V1")
        self.assertEqual(d.find_element(By.ID, "comment-b").text.strip(), "PART 0001 V2")
        rows = [[c.text for c in r.find_elements(By.TAG_NAME, "td")]
                for r in d.find_elements(By.CSS_SELECTOR, "#ranges tbody tr")]
        old, new = program(1, changed=True), program(1)
        expected = [[str(offset - 16), str(len(b)), " ".join("%02X" % x for x in b),
                     " ".join("%02X" % x for x in new[offset:offset + len(b)])]
                    for offset, b in sorted(CHANGED.items())]
        self.assertEqual(rows, expected)
        self.assertEqual(len(old), len(new))

    def test_5_download_a_version_byte_exact(self):
        d = self.admin()
        d.get(self.shop.url + "/#/machine/m0001")
        wait(d, lambda d: len(version_rows(d)) == 2)
        for row, expected in ((0, program(1)), (1, program(1, changed=True))):
            before = set(os.listdir(d.downloads))
            version_rows(d)[row].find_element(By.CSS_SELECTOR, "a.download").click()

            def done(_):
                new = [f for f in set(os.listdir(d.downloads)) - before
                       if f.endswith(".R74")]
                return new[0] if new else None

            name = wait(d, done, 10)
            with open(os.path.join(d.downloads, name), "rb") as f:
                self.assertEqual(f.read(), expected, name)

    def test_6_an_operator_sees_no_release_button_and_the_api_refuses_it(self):
        d = self.open("oscar")
        d.get(self.shop.url + "/#/machine/m0001")
        wait(d, lambda d: len(version_rows(d)) >= 1)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "button.release"), [])
        self.assertTrue(d.find_element(By.ID, "backup").is_displayed())
        self.assertTrue(d.find_element(By.ID, "send-released").is_displayed())
        self.assertEqual(api(d, "POST", "/api/machines/m0001/release",
                             {"revision": "head", "reason": "mine"}), 403)
        self.assertEqual(api(d, "POST", "/api/machines/m0001/send", {"revision": "head~1"}), 403)

    def test_7_a_viewer_cannot_send(self):
        d = self.open("vera")
        d.get(self.shop.url + "/#/machine/m0001")
        wait(d, lambda d: len(version_rows(d)) >= 1)
        for button in ("backup", "send-released"):
            self.assertEqual(d.find_elements(By.ID, button), [], button)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "button.release"), [])
        self.assertEqual(api(d, "POST", "/api/machines/m0001/send", {}), 403)
        self.assertEqual(api(d, "POST", "/api/machines/m0001/backup", {}), 403)

    def test_8_the_browsers_language_and_a_switch(self):
        d = self.open("vera", language="de")
        self.assertEqual(d.find_element(By.TAG_NAME, "h1").text, "Maschinen")
        wait(d, lambda d: set(link_states(d).values()) <= {" In connection ", " No Connection "})
        d.find_element(By.CSS_SELECTOR, '#languages button[lang="cs"]').click()
        self.assertEqual(d.find_element(By.TAG_NAME, "h1").text, "Stroje")
        wait(d, lambda d: link_states(d)["m0001"] == " Spojení navázáno ", 15)
        d.refresh()  # the switch stays
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".tile"))
        self.assertEqual(d.find_element(By.TAG_NAME, "h1").text, "Stroje")

    def test_9_keyboard_alone_at_a_tablets_width(self):
        d = browser(width=768, height=1024)
        self.drivers.append(d)
        d.get(self.shop.url + "/")
        wait(d, lambda d: d.find_elements(By.ID, "login-user"))
        # The name field has the focus; Tab and Enter do the rest.
        d.switch_to.active_element.send_keys("oscar", Keys.TAB, password("oscar"), Keys.ENTER)
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".tile"))
        self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"), 768)
        for _ in range(40):
            d.switch_to.active_element.send_keys(Keys.TAB)
            if d.switch_to.active_element.get_attribute("data-machine") == "m0003":
                break
        self.assertEqual(d.switch_to.active_element.get_attribute("data-machine"), "m0003")
        d.switch_to.active_element.send_keys(Keys.ENTER)
        wait(d, lambda d: d.find_elements(By.ID, "backup"))
        self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"), 768)
        for _ in range(40):
            if d.switch_to.active_element.get_attribute("id") == "backup":
                break
            d.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(d.switch_to.active_element.get_attribute("id"), "backup")

    def test_zz_log_out(self):
        d = self.admin()
        d.get(self.shop.url + "/#/")
        wait(d, lambda d: d.find_elements(By.ID, "logout"))
        d.find_element(By.ID, "logout").click()
        wait(d, lambda d: d.find_elements(By.ID, "login-user"))
        status = d.execute_async_script(
            "fetch('/api/session').then(r => arguments[0](r.status))")
        self.assertEqual(status, 401)
        self.assertEqual(d.get_cookies(), [])


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
