"""docs/settings.md against the program's key table: every registered key has
a row with the program's default, the way the console shows it and whether
only the administrator writes it, and the document names no key the program
does not have."""
import os
import re
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CONSOLE_NAMES = {"": "no", "Hidden": "no", "Flag": "flag", "Text": "text", "UpperText": "upper text",
                 "Number": "number", "Secret": "secret"}


def program_keys():
    with open(os.path.join(ROOT, "src", "config", "settings.cc")) as f:
        source = f.read()
    table = source[source.index("constexpr KeyDefinition kKeys[]"):]
    table = table[:table.index("};")]
    entry = re.compile(r'\{"(\w+)",\s*SettingKind::k\w+,\s*"([^"]*)",\s*(?:true|false)'
                       r'(?:,\s*ConsoleField::k(\w+))?(?:,\s*(true|false))?\}')
    return {name.upper(): (default, CONSOLE_NAMES[console], administrator == "true")
            for name, default, console, administrator in entry.findall(table)}


def documented_keys():
    with open(os.path.join(ROOT, "docs", "settings.md")) as f:
        text = f.read()
    section = text[text.index("## Section `[Brannic]`"):]
    section = section[:section.index("\n## ", 1)]
    rows = {}
    for key, default, console in re.findall(r"^\| `(\w+)` \| ([^|]+) \| ([^|]+) \|", section, re.M):
        default = default.strip()
        default = "" if default == "*(empty)*" else default.strip("`")
        administrator = "administrator only" in console
        console = re.sub(r"\s*\(.*\)", "", console.strip())
        rows[key] = (default, console, administrator)
    return rows


class SettingsReference(unittest.TestCase):
    def test_every_key_is_documented_with_its_default_and_console_field(self):
        program = program_keys()
        self.assertIn("SERIALCOMPORT", program, "the key table was not found in settings.cc")
        documented = documented_keys()
        for key, (default, console, administrator) in program.items():
            with self.subTest(key=key):
                self.assertIn(key, documented, "missing from docs/settings.md")
                self.assertEqual(documented[key][0], default, "default")
                self.assertEqual(documented[key][1], console, "console field")
                self.assertEqual(documented[key][2], administrator, "administrator only")
        self.assertEqual(sorted(set(documented) - set(program)), [], "documented keys the program does not have")


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
