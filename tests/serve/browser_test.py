"""tessera serve in a real browser: headless Chromium (Debian's chromium, driven by selenium and
chromium-driver) opens the page, picks an example, drags a slider, and checks that the preview
changes and equals tessera render of the network saved from the page. It prints the time from
the slider's event to the first preview for a cheap and a heavy example and can save a
screenshot of the page.

Usage: browser_test.py TESSERA SOURCE_DIR [--screenshot PNG]
Exits 77 (skipped) when chromium or chromium-driver is not installed."""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile

CHROMIUM, DRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tessera")
    parser.add_argument("source")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    if not (os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
        print("browser_test: chromium or chromium-driver missing: skipped")
        return 77
    import OpenImageIO as oiio
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait

    top = tempfile.mkdtemp(prefix="tessera-browser-")
    folder = os.path.join(top, "examples")
    shutil.copytree(os.path.join(args.source, "examples"), folder)
    server = subprocess.Popen([args.tessera, "serve", folder, "--port", "0"],
                              stdout=subprocess.PIPE, text=True)
    driver = None
    try:
        url = server.stdout.readline().rsplit(" ", 1)[1].strip()
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1360,900"):
            options.add_argument(a)
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        # The page rebuilds its inputs when a file is read again: an element found a moment
        # before may be gone when it is read, and the wait looks again.
        wait = WebDriverWait(driver, 60, ignored_exceptions=(StaleElementReferenceException,))

        def preview_done(after, name=None):
            """Waits for the refined preview of a request newer than after (of file name, when
            given); its seq."""
            try:
                wait.until(lambda d: d.execute_script(
                    "const i = document.getElementById('preview');"
                    "return i.dataset.stage === 'full' && Number(i.dataset.seq) > arguments[0]"
                    " && (!arguments[1] || i.dataset.file === arguments[1]);", after, name))
            except Exception:
                print("browser_test: the page says:", driver.find_element(By.ID, "status").text,
                      driver.find_element(By.ID, "error").text)
                raise
            return current_seq()

        def open_example(name, slider):
            before = current_seq()
            driver.find_element(By.CSS_SELECTOR, f"#files li[data-path='{name}']").click()
            seq = preview_done(before, name)
            element = driver.find_element(By.CSS_SELECTOR, f"input[type=range][name='{slider}']")
            return seq, element

        def current_seq():
            return int(driver.find_element(By.ID, "preview").get_attribute("data-seq") or 0)

        def drag(element, seq):
            before = driver.find_element(By.ID, "preview").get_attribute("src")
            ActionChains(driver).drag_and_drop_by_offset(element, 40, 0).perform()
            seq = preview_done(seq)
            # The drag's last value shown, not one passed on the way.
            wait.until(lambda d: d.execute_script(
                "const i = document.getElementById('preview');"
                "return i.dataset.stage === 'full' &&"
                " i.dataset.sets === JSON.stringify(window.tessera.sets());"))
            seq = current_seq()
            after = driver.find_element(By.ID, "preview").get_attribute("src")
            return seq, before, after

        def times():
            """The last change's times to its first and to its refined preview, in ms."""
            return driver.execute_script(
                "return [window.tessera.firstPreviewMs.slice(-1)[0],"
                " window.tessera.refinedPreviewMs.slice(-1)[0]]")

        driver.get(url)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#files li[data-path='gray_cells.rib']"))

        # Cheap: gray cells, its frequency dragged.
        seq, slider = open_example("gray_cells.rib", "cells.frequency")
        seq, before, after = drag(slider, seq)
        assert before != after, "the preview did not change when the slider moved"
        cheap = times()
        sets = driver.execute_script("return JSON.parse(document.getElementById('preview').dataset.sets)")
        assert sets and sets[0].startswith("cells.frequency="), sets

        # Saved from the page, the network renders as the preview showed it.
        name = driver.find_element(By.ID, "save-name")
        name.clear()
        name.send_keys("gray_cells_look.rib")
        driver.find_element(By.ID, "save").click()
        wait.until(lambda d: d.find_element(By.ID, "save").get_attribute("data-saved"))
        saved = os.path.join(folder, "gray_cells_look.rib")
        text = open(saved).read()
        value = sets[0].split("=", 1)[1]
        assert f"[{value}]" in text.replace(" ]", "]").replace("[ ", "[") or value in text, text
        preview_png = os.path.join(top, "preview.png")
        with open(preview_png, "wb") as f:
            f.write(base64.b64decode(after.split(",", 1)[1]))
        rendered = os.path.join(top, "rendered.png")
        subprocess.run([args.tessera, "-q", "render", saved, "--size", "256x256", "--samples", "2",
                        "-o", rendered], check=True)
        a, b = oiio.ImageBuf(preview_png), oiio.ImageBuf(rendered)
        assert (a.get_pixels(oiio.UINT8) == b.get_pixels(oiio.UINT8)).all(), \
            "the preview differs from tessera render of the saved network"

        # An editor saves the file: the page reads it again (its seed input shows the new
        # value), keeping the frequency changed on the page. The page may catch the file empty,
        # between its truncation and its writing, and must read it again once it is whole.
        source = os.path.join(folder, "gray_cells.rib")
        with open(source) as f:
            text = f.read().replace('"int seed" [3]', '"int seed" [9]')
        with open(source, "w") as f:
            f.write(text)
        os.utime(source, ns=(0, os.stat(source).st_mtime_ns + 10**9))
        wait.until(lambda d: d.find_element(
            By.CSS_SELECTOR, "input[name='cells.seed']").get_attribute("value") == "9")
        assert driver.execute_script("return window.tessera.state.edits['cells.frequency']") \
            == value, "the change made on the page was lost when the file was read again"

        # Heavy (25 times gray cells' cost a point): voronoise, its jitter dragged; a snapshot
        # before and after, for the strip in the screenshot.
        seq, slider = open_example("voronoise_sharp_to_soft.rib", "blend.jitter")
        driver.find_element(By.ID, "snapshot").click()
        seq, _, _ = drag(slider, seq)
        heavy = times()
        driver.find_element(By.ID, "snapshot").click()
        if args.screenshot:
            driver.save_screenshot(args.screenshot)
        for name, (first, refined) in (("cheap (gray_cells)", cheap),
                                       ("heavy (voronoise_sharp_to_soft)", heavy)):
            print(f"slider to preview, {name}: first (64 x 64, 1 sample) {first:.0f} ms, "
                  f"refined (256 x 256, 2 x 2 samples) {refined:.0f} ms")
        return 0
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(top)


if __name__ == "__main__":
    sys.exit(main())
