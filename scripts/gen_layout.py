#!/usr/bin/env python3
"""Writes the module-grid parts of the dialog layout class.

The two tab pages of VorezuveDerareBase carry 2 x (5 headings + 16 rows x 6 widgets)
widgets, each a public member named like its object name. Writing those members and the
member-pointer tables that tie each object name to its member by hand invites slips, so
this script writes both:

  app/vorezuvederarebase.h    the grid members, between the GENERATED GRID MEMBERS markers
  app/vorezuvederarebase.cpp  the two GridPage tables, between the GENERATED GRID TABLES markers

Everything outside the markers is maintained by hand. Run from anywhere:
    python3 scripts/gen_layout.py
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADER = ROOT / "app" / "vorezuvederarebase.h"
SOURCE = ROOT / "app" / "vorezuvederarebase.cpp"

ROWS = 16
COLUMNS = ["Addr", "Temp", "X", "Y", "Z"]

# page member, tab label, name suffix, module number of row 1,
# row label x in rows 1 to 9, row label x in rows 10 to 16
PAGES = [
    ("string1to16", "String #0  1-16", "", 1, 20, 16),
    ("string17to32", "String #0  17-32", "_2", 17, 18, 17),
]


def heading_name(column, suffix):
    return f"TextLabel{column}{suffix}"


def row_label_name(row, suffix):
    return f"TextLabelAddr{row}{suffix}"


def field_name(column, row, suffix):
    return f"LineEdit{column}{row}{suffix}"


def header_members():
    lines = []
    for page, _label, suffix, *_ in PAGES:
        lines.append(f"    QWidget *{page} = nullptr;")
        for column in COLUMNS:
            lines.append(f"    QLabel *{heading_name(column, suffix)} = nullptr;")
        for row in range(1, ROWS + 1):
            lines.append(f"    QLabel *{row_label_name(row, suffix)} = nullptr;")
            for column in COLUMNS:
                lines.append(f"    QLineEdit *{field_name(column, row, suffix)} = nullptr;")
    return lines


def source_tables():
    lines = []
    for index, (page, label, suffix, first_module, label_x_first, label_x_last) in enumerate(PAGES):
        variable = "FirstGridPage" if index == 0 else "SecondGridPage"
        headings = ",\n     ".join(f"&Base::{heading_name(c, suffix)}" for c in COLUMNS)
        lines += [
            f"const VorezuveDerareBase::GridPage VorezuveDerareBase::{variable} = {{",
            f"    &Base::{page},",
            f'    "{page}",',
            f'    QT_TRANSLATE_NOOP("VorezuveDerareBase", "{label}"),',
            f'    "{suffix}",  // suffix',
            f"    {first_module},  // firstModule",
            f"    {label_x_first},  // labelXFirstRows",
            f"    {label_x_last},  // labelXLastRows",
            "    {" + headings + "},",
            "    {{",
        ]
        for row in range(1, ROWS + 1):
            fields = [f"&Base::{field_name(c, row, suffix)}" for c in COLUMNS]
            lines.append(f"        {{&Base::{row_label_name(row, suffix)},")
            lines.append(f"         {{{', '.join(fields[:3])},")
            lines.append(f"          {', '.join(fields[3:])}}}}},")
        lines += ["    }},", "};", ""]
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def replace_region(path, marker, body):
    text = path.read_text()
    pattern = re.compile(
        rf"(^[ \t]*// BEGIN {marker}[^\n]*\n)(.*?)(^[ \t]*// END {marker}[^\n]*$)",
        re.S | re.M)
    match = pattern.search(text)
    if not match:
        sys.exit(f"{path}: markers for {marker} not found")
    new_text = text[:match.start(2)] + "\n".join(body) + "\n" + text[match.end(2):]
    if new_text != text:
        path.write_text(new_text)
        print(f"updated {path.relative_to(ROOT)}")


def main():
    replace_region(HEADER, "GENERATED GRID MEMBERS", header_members())
    replace_region(SOURCE, "GENERATED GRID TABLES", source_tables())


if __name__ == "__main__":
    main()
