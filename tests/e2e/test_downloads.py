"""Downloads from the web app land in the Downloads folder and never overwrite a file."""
import os
import threading
import unittest

from harness import E2ECase, STEP_TIMEOUT, wait_for

ATTACHMENT = [("Content-Disposition", 'attachment; filename="report.pdf"')]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class DownloadsTest(E2ECase):

    def test_a_taken_name_gets_the_next_free_numbered_name(self):
        body = b"%PDF-1.4\n% e2e report\n" + bytes(range(256)) * 64
        self.web.files["/files/report.pdf"] = (body, "application/pdf", ATTACHMENT)
        existing = os.path.join(self.sandbox.downloads, "report.pdf")
        with open(existing, "wb") as f:
            f.write(b"the user's own report")
        self.start_app()

        # The first download finds report.pdf taken, the second also report (1).pdf.
        for n in (1, 2):
            with self.subTest(download=n):
                target = os.path.join(self.sandbox.downloads, "report (%d).pdf" % n)
                self.web.value("document.getElementById('download').click(); return true;")
                wait_for(lambda: os.path.exists(target) and read(target) == body, STEP_TIMEOUT,
                         what="the download to land in %s" % target)
        # Nothing else was written there, no partial file stays behind, and the page stayed.
        expected = ["report (1).pdf", "report (2).pdf", "report.pdf"]
        try:
            wait_for(lambda: sorted(os.listdir(self.sandbox.downloads)) == expected, STEP_TIMEOUT)
        except TimeoutError:
            pass
        self.assertEqual(sorted(os.listdir(self.sandbox.downloads)), expected)
        self.assertEqual(read(existing), b"the user's own report")
        self.assertEqual(len(self.web.requests("/files/report.pdf", "GET")), 2)
        self.assertEqual(len(self.web.hellos()), 1, "a download does not navigate the page")
        self.shot("after-downloads")

    def test_without_a_suggested_name_the_url_names_the_file(self):
        # No Content-Disposition: the name comes from the URL's last segment. (WebKit derives a
        # name from the URL itself whenever the server gives none, even "plain" for /files/plain/,
        # so an empty suggestion, which the unit tests cover, does not happen here.)
        cases = [
            # (URL path, file expected in Downloads)
            ("/files/plain/report.pdf", "report.pdf"),
        ]
        self.start_app()
        for n, (path, expected) in enumerate(cases):
            with self.subTest(path=path):
                body = b"plain %d\n" % n
                self.web.files[path] = (body, "application/octet-stream", [])
                self.web.value("""
                    const link = document.createElement("a");
                    link.href = %r;
                    link.download = "";
                    document.body.appendChild(link);
                    link.click();
                    link.remove();
                    return true;
                """ % path)
                target = os.path.join(self.sandbox.downloads, expected)
                try:
                    wait_for(lambda: os.path.exists(target) and read(target) == body, STEP_TIMEOUT)
                except TimeoutError:
                    self.fail("no %s; the Downloads folder holds %s" % (expected, os.listdir(self.sandbox.downloads)))
        self.assertEqual(sorted(os.listdir(self.sandbox.downloads)), sorted(e for _, e in cases))

    def test_without_a_downloads_folder_the_download_is_refused(self):
        self.sandbox.name_downloads(False)
        self.web.files["/files/report.pdf"] = (b"%PDF-1.4\n" + bytes(1 << 20), "application/pdf", ATTACHMENT)
        # A body of a mebibyte whose last byte is held back: a refused download drops the connection
        # before that byte is sent, an accepted one would wait for it (with a body of a few bytes the
        # engine was seen to keep the connection open after the refusal). Once the server sees the connection go, the refusal has
        # been acted on; then look for the file anywhere in the temporary home.
        body = threading.Event()
        self.addCleanup(body.set)
        self.web.held_files["/files/report.pdf"] = body
        self.start_app()
        self.web.value("document.getElementById('download').click(); return true;")
        wait_for(lambda: self.web.requests("/files/report.pdf", "GET"), STEP_TIMEOUT, what="the download request")
        wait_for(self.web.abandoned, STEP_TIMEOUT, what="the refused download to drop its connection")
        self.assertEqual(self.web.abandoned(), ["/files/report.pdf"])
        written = [os.path.join(d, f) for d, _, files in os.walk(self.sandbox.dir) for f in files
                   if f.startswith("report")]
        self.assertEqual(written, [])
        self.assertEqual(os.listdir(self.sandbox.downloads), [])
        self.assertTrue(self.web.run("return await window.__VEMRA__.invoke('app_info')")["ok"], "the page lives on")


if __name__ == "__main__":
    unittest.main()
