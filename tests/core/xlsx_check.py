"""Prints what a real XLSX reader (openpyxl) sees in workbooks, as one JSON object.

Usage: /usr/bin/python3 xlsx_check.py FILE...

Output: {FILE: {"sheets": [{"name", "max_row", "max_column", "widths": {letter: width},
"cells": {ref: {"value", "type", "font", "fill", "border", "alignment"}}}]}}. Only cells present in
the file are listed; "type" is the Python type of the value read back (int, float, str, NoneType).
"""

import json
import sys

import openpyxl


def colour(c):
    if c is None or c.type != "rgb":
        return None
    return c.rgb[-6:].upper()


def side(s):
    return {"style": s.style, "color": colour(s.color) if s.style else None}


def describe_cell(cell):
    f, fill, a, b = cell.font, cell.fill, cell.alignment, cell.border
    return {
        "value": cell.value,
        "type": type(cell.value).__name__,
        "data_type": cell.data_type,
        "font": {"name": f.name, "size": f.sz, "bold": bool(f.b), "italic": bool(f.i), "color": colour(f.color)},
        "fill": {"type": fill.fill_type, "color": colour(fill.fgColor) if fill.fill_type else None},
        "border": {k: side(getattr(b, k)) for k in ("left", "right", "top", "bottom")},
        "alignment": {"horizontal": a.horizontal, "vertical": a.vertical, "wrap": bool(a.wrap_text)},
    }


def describe(path):
    wb = openpyxl.load_workbook(path)
    sheets = []
    for ws in wb.worksheets:
        widths = {letter: d.width for letter, d in ws.column_dimensions.items() if d.customWidth}
        cells = {cell.coordinate: describe_cell(cell) for (_, _), cell in sorted(ws._cells.items())}
        sheets.append(
            {"name": ws.title, "max_row": ws.max_row, "max_column": ws.max_column, "widths": widths, "cells": cells}
        )
    return {"sheets": sheets}


if __name__ == "__main__":
    json.dump({p: describe(p) for p in sys.argv[1:]}, sys.stdout, ensure_ascii=False)
