#!/usr/bin/python3
"""Reads a PDF with pikepdf, independently of the program's PDF code, and
checks the signature field the declaration must offer: exactly one field named
"Semnatura Digitala", of type /Sig, unsigned (no /V), whose widget sits on
page 1 at [140 27 200 47]. Further arguments name fields that must still be
there (an AcroForm the PDF had before). Exit 0 when all holds, else 1 with the
reason on standard output."""
import sys

import pikepdf

NAME = "Semnatura Digitala"
RECT = [140, 27, 200, 47]


def fields(form):
    for field in form.get("/Fields", []):
        yield field
        yield from fields({"/Fields": field.get("/Kids", [])})


def main(path, kept):
    with pikepdf.open(path) as pdf:
        form = pdf.Root.get("/AcroForm")
        if form is None:
            return "no AcroForm"
        named = {str(f.get("/T", "")): f for f in fields(form)}
        matching = [f for f in fields(form) if str(f.get("/T", "")) == NAME]
        if len(matching) != 1:
            return f"{len(matching)} fields named {NAME}"
        field = matching[0]
        if field.get("/FT") != pikepdf.Name.Sig:
            return f"type {field.get('/FT')}"
        if "/V" in field:
            return "the field already carries a signature value"
        if [float(v) for v in field.Rect] != RECT:
            return f"rectangle {[float(v) for v in field.Rect]}"
        first_page = pdf.pages[0].obj
        if not any(a.objgen == field.objgen for a in first_page.get("/Annots", [])):
            return "the widget is not among page 1's annotations"
        if int(form.get("/SigFlags", 0)) & 1 == 0:
            return "SigFlags lacks SignaturesExist"
        for name in kept:
            if name not in named:
                return f"field {name} is gone"
    return None


if __name__ == "__main__":
    problem = main(sys.argv[1], sys.argv[2:])
    if problem:
        print(problem)
        sys.exit(1)
