"""Downloads from the web app land in the Downloads folder and never overwrite a file."""
import os
import unittest

from harness import E2ECase, STEP_TIMEOUT, wait_for


def read(path):
    with open(path, "rb") as f:
        return f.read()


class DownloadsTest(E2ECase):

    def test_a_taken_name_gets_the_next_free_numbered_name(self):
        body = b"%PDF-1.4\n% e2e report\n" + bytes(range(256)) * 64
        self.web.files["/files/report.pdf"] = (body, "application/pdf",
                                               [("Content-Disposition", 'attachment; filename="report.pdf"')])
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
        wait_for(lambda: sorted(os.listdir(self.sandbox.downloads)) ==
                 ["report (1).pdf", "report (2).pdf", "report.pdf"], STEP_TIMEOUT,
                 what="only the two downloads beside the user's file; found %s" % os.listdir(self.sandbox.downloads))
        self.assertEqual(read(existing), b"the user's own report")
        self.assertEqual(len(self.web.requests("/files/report.pdf", "GET")), 2)
        self.assertEqual(len(self.web.hellos()), 1, "a download does not navigate the page")
        self.shot("after-downloads")


if __name__ == "__main__":
    unittest.main()
