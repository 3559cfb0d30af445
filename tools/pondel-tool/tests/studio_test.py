#!/usr/bin/env python3
"""`pondel-tool studio` in a real browser: headless Chromium driven through
its WebDriver, on a copy of the demo character.

  studio_test.py --tool pondel-tool --character DIR [--screenshot FILE]
                 [--figures SECONDS] CASE

CASE: browser (the page, its controls, a broken and a mended delivery),
errors (a folder without a delivery, a port in use, no folder).
--figures: after the browser case, the CPU the studio and the browser take
over SECONDS of playing, and the delays from a click to the clip.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

LIMIT_S = 60  # bounds every wait; none should come near it


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("not within %.1f s: %s" % (seconds, what))
        time.sleep(0.02)


class Studio:
    """The tool serving a folder, ended by its own id."""

    def __init__(self, tool, folder, work, *extra):
        self.port_file = os.path.join(work, "url")
        self.log = open(os.path.join(work, "studio.log"), "w")
        self.process = subprocess.Popen([tool, "studio", folder, "--port-file", self.port_file, *extra],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.url = wait_for("the URL in the port file", self.read_url, LIMIT_S)
        printed = self.process.stdout.readline().strip()
        assert printed == self.url, (printed, self.url)

    def read_url(self):
        if self.process.poll() is not None:
            raise AssertionError("the studio ended with %d" % self.process.returncode)
        try:
            with open(self.port_file) as f:
                text = f.read()
        except FileNotFoundError:
            return None
        assert text.startswith("http://127.0.0.1:") and text.endswith("/\n"), text
        return text.strip()

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                code = self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the studio did not end on SIGTERM")
            assert code == 0, "the studio ended with %d" % code
        self.log.close()


def browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,1000", "--user-data-dir=" + os.path.join(work, "browser")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service("/usr/bin/chromedriver", log_path=os.path.join(work, "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_script_timeout(LIMIT_S)
    return driver


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def on_screen(driver):
    return driver.find_element(By.ID, "on-screen").text


def marked_edge(driver):
    """The clip the graph marks, or None."""
    return js(driver, "const e = document.querySelector('#graph g.edge.current');"
                      "return e ? e.dataset.clip : null;")


def comes_on_screen(driver, clip, seconds):
    """Waits for `clip` as the page's clip on screen and the graph's mark."""
    wait_for("%s on screen" % clip, lambda: on_screen(driver) == clip, seconds)
    wait_for("%s marked in the graph" % clip, lambda: marked_edge(driver) == clip, 1)


def alpha_samples(driver):
    """The picture's alpha at its four corners and the most opaque pixel of
    its middle ninth."""
    return js(driver, """
        const c = document.getElementById('picture');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
        const a = (x, y) => d.data[(y * c.width + x) * 4 + 3];
        const w = c.width, h = c.height;
        let middle = 0;
        for (let y = Math.floor(h / 3); y < Math.floor(2 * h / 3); ++y)
          for (let x = Math.floor(w / 3); x < Math.floor(2 * w / 3); ++x) middle = Math.max(middle, a(x, y));
        return {size: [w, h], corners: [a(0, 0), a(w - 1, 0), a(0, h - 1), a(w - 1, h - 1)], middle};""")


def click(driver, selector):
    driver.find_element(By.CSS_SELECTOR, selector).click()


def set_cut_in(driver, on):
    box = driver.find_element(By.ID, "interrupt")
    if box.is_selected() != on:
        box.click()


def pictures(driver):
    return js(driver, "return window.studio.pictures;")


def write(path, text):
    """Replaced whole, as an editor saves."""
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def delay_ms(driver, name, clip):
    """From the click on `name` to the clip's name on the page and to its
    first picture."""
    wait_for("the first picture of " + clip,
             lambda: js(driver, "return window.studio.firstPictureAfter[arguments[0]] !== undefined;", clip), 2)
    s = js(driver, "return window.studio;")
    click_at = s["clicks"][name]
    return s["shownAt"][clip] - click_at, s["firstPictureAfter"][clip] - click_at


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        p, parent = map(int, line.split())
        children.setdefault(parent, []).append(p)
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found


def figures(driver, studio, seconds):
    """CPU over `seconds` of plain playing, the tool and the browser apart."""
    browser_pids = descendants(driver.service.process.pid)

    def sample():
        tool = cpu_seconds(studio.process.pid)
        web = 0.0
        for p in browser_pids:
            try:
                web += cpu_seconds(p)
            except (FileNotFoundError, ProcessLookupError):
                pass
        return tool, web

    before, t0, shown0 = sample(), time.monotonic(), pictures(driver)
    time.sleep(seconds)
    after, t1, shown1 = sample(), time.monotonic(), pictures(driver)
    wall = t1 - t0
    print("figures: %.1f s at 200 px: studio %.1f %% of a core, browser %.1f %%, %.1f pictures/s drawn"
          % (wall, 100 * (after[0] - before[0]) / wall, 100 * (after[1] - before[1]) / wall,
             (shown1 - shown0) / wall))


def case_browser(tool, character, screenshot, figure_seconds):
    work = tempfile.mkdtemp(prefix="studio-test-")
    folder = os.path.join(work, "tovi")
    shutil.copytree(character, folder)
    delivery_path = os.path.join(folder, "delivery.json")
    with open(delivery_path) as f:
        delivery = json.load(f)
    studio = Studio(tool, folder, work)
    driver = None
    try:
        driver = browser(work)
        driver.get(studio.url)
        wait_for("the controls", lambda: driver.find_elements(By.CSS_SELECTOR, "[data-trigger='action::wave']"),
                 LIMIT_S)
        wait_for("a picture", lambda: pictures(driver) > 0, LIMIT_S)
        comes_on_screen(driver, "idle", LIMIT_S)

        # Her picture: transparent corners, opaque in the middle.
        a = alpha_samples(driver)
        assert a["size"] == [200, 200], a
        assert a["corners"] == [0, 0, 0, 0], a
        assert a["middle"] == 255, a

        # The controls come from the delivery: every input, every action.
        for name in ("action::intro", "action::kiss", "action::wave", "action::stroll"):
            assert driver.find_elements(By.CSS_SELECTOR, "[data-trigger='%s']" % name), name
        for name in ("behavior::pointerHover", "behavior::heldContact"):
            assert driver.find_elements(By.CSS_SELECTOR, "#booleans [data-input='%s']" % name), name
        labels = [b.text for b in driver.find_elements(By.CSS_SELECTOR, "#actions button")]
        assert labels == ["Wave", "Take a stroll"], labels

        # A trigger as the desktop fires an action: its clip comes when the
        # one on screen ends (2.5 s at most here).
        click(driver, "[data-trigger='action::wave']")
        comes_on_screen(driver, "wave", 4)
        wait_for("wave over", lambda: on_screen(driver) != "wave", 5)

        # With the interrupt flag it cuts in at once.
        set_cut_in(driver, True)
        click(driver, "[data-trigger='action::kiss']")
        comes_on_screen(driver, "kiss", 1)
        shown_ms, picture_ms = delay_ms(driver, "action::kiss", "kiss")
        set_cut_in(driver, False)
        sounds = [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#happened li.sound")]
        assert any(s.endswith(" sound sounds/kiss.mp3 (kiss)") for s in sounds), sounds
        wait_for("kiss over", lambda: on_screen(driver) != "kiss", 5)

        # A switch on a boolean takes its edge, there and back.
        click(driver, "#booleans [data-input='behavior::heldContact']")
        comes_on_screen(driver, "pick-up", 5)
        comes_on_screen(driver, "held", 3)
        click(driver, "#booleans [data-input='behavior::heldContact']")
        comes_on_screen(driver, "put-down", 3)
        comes_on_screen(driver, "idle", 4)

        # The pointer as the desktop sends it: onto her, a pick-up, a put-down.
        click(driver, "[data-pointer='pick-up']")
        comes_on_screen(driver, "pick-up", 4)
        assert driver.find_element(By.CSS_SELECTOR, "#booleans [data-input='behavior::heldContact']").is_selected()
        click(driver, "[data-pointer='put-down']")
        comes_on_screen(driver, "put-down", 3)
        assert driver.find_element(By.CSS_SELECTOR, "#booleans [data-input='behavior::pointerHover']").is_selected()
        comes_on_screen(driver, "hover", 5)
        click(driver, "[data-pointer='leave']")
        wait_for("the hover off", lambda: not driver.find_element(
            By.CSS_SELECTOR, "#booleans [data-input='behavior::pointerHover']").is_selected(), 3)

        # Paused, nothing moves; a step shows one new picture; then on again.
        click(driver, "#pause")
        wait_for("the pause", lambda: driver.find_element(By.ID, "step").is_enabled(), 3)
        time.sleep(0.3)
        still = pictures(driver)
        time.sleep(0.5)
        assert pictures(driver) == still, "pictures came while paused"
        click(driver, "#step")
        wait_for("one step", lambda: pictures(driver) == still + 1, 3)
        time.sleep(0.5)
        assert pictures(driver) == still + 1, "a step showed more than one picture"
        click(driver, "#pause")
        wait_for("pictures again", lambda: pictures(driver) > still + 5, 3)

        # Another size: the next clip comes at it.
        Select(driver.find_element(By.ID, "size-choice")).select_by_value("400")
        wait_for("400 px", lambda: alpha_samples(driver)["size"] == [400, 400], 6)
        a = alpha_samples(driver)
        assert a["corners"] == [0, 0, 0, 0] and a["middle"] == 255, a
        Select(driver.find_element(By.ID, "size-choice")).select_by_value("200")
        wait_for("200 px", lambda: alpha_samples(driver)["size"] == [200, 200], 6)

        if screenshot:
            driver.save_screenshot(screenshot)

        # The pointer on her while the folder changes: inputs are kept.
        hover_switch = "#booleans [data-input='behavior::pointerHover']"
        click(driver, hover_switch)
        comes_on_screen(driver, "hover", 5)

        # A broken delivery is refused on the page; the old one plays on.
        write(delivery_path, '{"deliverySchemaVersion": 1, "runtimeGraph": ')
        refusal = driver.find_element(By.ID, "refusal")
        wait_for("the refusal", refusal.is_displayed, 5)
        assert refusal.text.startswith("unreadable: "), refusal.text
        before = pictures(driver)
        wait_for("pictures on", lambda: pictures(driver) > before + 10, 3)

        # Mended, and changed: the new one plays, with the input as it was,
        # and its new number input has a field.
        for edge in delivery["runtimeGraph"]["edges"]:
            if edge["id"] == "hover":
                edge["id"] = "hover-mended"
        delivery["runtimeGraph"]["inputs"].append({"name": "mood", "type": "number", "default": 2})
        write(delivery_path, json.dumps(delivery, indent=2))
        wait_for("the refusal gone", lambda: not refusal.is_displayed(), 5)
        comes_on_screen(driver, "hover-mended", 8)
        assert driver.find_elements(By.CSS_SELECTOR, "#graph g.edge[data-clip='hover-mended']")
        assert driver.find_element(By.CSS_SELECTOR, hover_switch).is_selected()
        mood = driver.find_element(By.CSS_SELECTOR, "#numbers input[data-input='mood']")
        assert mood.get_attribute("value") == "2"
        mood.clear()
        mood.send_keys("3.5\n")
        wait_for("mood 3.5", lambda: js(driver, "return window.studio.state.values.mood;") == 3.5, 3)

        print("click to clip on the page: %.0f ms, to its first picture: %.0f ms" % (shown_ms, picture_ms))
        if figure_seconds:
            figures(driver, studio, figure_seconds)
    except BaseException:
        if driver is not None:
            print("what happened, newest first:\n" + driver.find_element(By.ID, "happened").text)
        if studio.process.poll() is not None:
            print("the studio ended with %d" % studio.process.returncode)
        raise
    finally:
        if driver is not None:
            driver.quit()
        studio.end()
        shutil.rmtree(work, ignore_errors=True)


def refused(tool, *args):
    done = subprocess.run([tool, "studio", *args], capture_output=True, text=True, timeout=LIMIT_S)
    lines = done.stderr.splitlines()
    assert done.returncode == 2, (done.returncode, done.stderr)
    return lines


def case_errors(tool, character):
    work = tempfile.mkdtemp(prefix="studio-test-")
    try:
        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        assert refused(tool, empty) == ["studio: %s has no delivery.json" % empty]
        assert refused(tool) [0] == "studio: a FOLDER is needed"
        assert refused(tool, character, "--port", "65536")[0] == "studio: --port wants 0 to 65535"
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            assert refused(tool, character, "--port", str(port)) == [
                "studio: cannot listen on 127.0.0.1:%d: Address already in use" % port]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--character", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--figures", type=float, default=0)
    parser.add_argument("case", choices=["browser", "errors"])
    args = parser.parse_args()
    if args.case == "browser":
        case_browser(args.tool, args.character, args.screenshot, args.figures)
    else:
        case_errors(args.tool, args.character)
    print("ok")


if __name__ == "__main__":
    sys.exit(main())
