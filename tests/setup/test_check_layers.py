"""scripts/check-layers: the project's own sources keep to their layers,
and a tree whose includes break the order, or whose CMake links differ from
its includes, is refused, each such include and link named."""

import pathlib
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPO / "scripts" / "check-layers"


def check(root=None):
    return subprocess.run([str(CHECK)] + ([str(root)] if root else []),
                          capture_output=True, text=True, timeout=60)


class CheckLayers(unittest.TestCase):
    def test_the_project_keeps_to_its_layers(self):
        run = check()
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        self.assertEqual("", run.stdout)

    def test_a_tree_that_breaks_the_order_is_refused(self):
        # Each file with the include it holds, and whether that is refused.
        cases = [
            ("screens/a.cc", '#include "ui/ui.h"', False),
            ("screens/b.cc", '#include "screens/screens.h"', False),
            ("app/c.cc", '#include "platform/platform.h"', False),
            ("screens/d.cc", "#include <string>", False),
            ("conferences/e.cc", '#include "screens/screens.h"', True),
            ("tosser/f.h", '  #  include "netmail/netmail.h"', True),
            ("ui/g.cc", '#include "conferences/conferences.h"', True),
            # The operations tell their progress through a seam of their
            # own: the console kit stands beside them, not under.
            ("conferences/j.cc", '#include "ui/ui.h"', True),
            ("platform/h.cc", '#include "support/support.h"', True),
            ("support/i.cc", '#include "shell/shell.h"', True),
        ]
        with tempfile.TemporaryDirectory() as scratch:
            root = pathlib.Path(scratch)
            for name, include, _ in cases:
                path = root / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text("// a file\n" + include + "\n")
            run = check(root)
            self.assertEqual(1, run.returncode, run.stdout + run.stderr)
            for name, include, refused in cases:
                with self.subTest(name):
                    said = f"src/{name}:2: includes" in run.stdout
                    self.assertEqual(refused, said, run.stdout)

            # Links that say other than the includes: screens includes ui
            # and does not link it, and links bbsdata that it never
            # includes; the other links are no layers or its own, and a
            # comment is no link.
            (root / "src" / "screens" / "CMakeLists.txt").write_text(
                "add_library(screens STATIC a.cc)\n"
                "target_link_libraries(screens PUBLIC  # not ui\n"
                "                      bbsdata m ${CURSES_LIBRARIES})\n"
                "target_link_libraries(screens_extra PRIVATE screens)\n")
            run = check(root)
            self.assertIn("src/screens: includes ui but does not link it",
                          run.stdout)
            self.assertIn("src/screens: links bbsdata but includes none of it",
                          run.stdout)
            self.assertNotIn("links screens", run.stdout)

            (root / "src" / "shell").mkdir()
            run = check(root)
            self.assertIn("src/shell: a folder that has no place", run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
