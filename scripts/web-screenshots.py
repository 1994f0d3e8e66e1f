"""Takes the README's pictures of zorva-fleet's page with headless chromium:
the overview of a shop of twelve simulated machines (one gone, one backing
up, one drifting from its release) and a machine's page comparing two of its
versions. Everything runs on loopback and ends with the script.

    /usr/bin/python3 scripts/web-screenshots.py BUILD_DIR OUT_DIR
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
from browser_test import browser, link_states, login, version_rows, wait  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from shop import Shop  # noqa: E402


def main(build, out):
    shop = Shop(build, machines=12, users={"adela": "admin"}, baud=9600).start()
    d = None
    try:
        d = browser(width=1280, height=860)
        login(d, shop.url, "adela")
        wait(d, lambda d: list(link_states(d).values()).count(" In connection ") == 12, 20)
        # m0001 gets a second version, which differs from its release.
        d.get(shop.url + "/#/machine/m0001")
        wait(d, lambda d: len(version_rows(d)) == 1)
        d.find_element(By.ID, "backup").click()
        wait(d, lambda d: len(version_rows(d)) == 2, 60)
        shop.fault("m0007", "vanished")
        d.get(shop.url + "/#/machine/m0004")
        wait(d, lambda d: d.find_elements(By.ID, "backup"))
        d.find_element(By.ID, "backup").click()
        d.get(shop.url + "/#/")
        wait(d, lambda d: link_states(d)["m0007"] == " No connection ", 10)
        time.sleep(8)  # m0004's upload about a third done
        d.save_screenshot(os.path.join(out, "web-overview.png"))

        d.get(shop.url + "/#/machine/m0001")
        wait(d, lambda d: len(version_rows(d)) == 2)
        d.find_element(By.ID, "compare").click()
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#ranges tbody tr"))
        d.execute_script("document.getElementById('comparison').scrollIntoView()")
        d.set_window_size(1280, 1100)
        d.execute_script("window.scrollTo(0, 0)")
        d.save_screenshot(os.path.join(out, "web-compare.png"))
    finally:
        if d:
            d.quit()
        shop.stop()


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
