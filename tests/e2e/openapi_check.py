"""Checks an answer of the print API against docs/openapi.yaml: for a
documented path and method the status must be documented and a JSON body must
match the schema given for it (python3-jsonschema)."""
import json
import os
from urllib.parse import urlsplit

import jsonschema
import yaml

DOCUMENT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "openapi.yaml"))


class OpenApi:
    def __init__(self, path=DOCUMENT):
        with open(path, encoding="utf-8") as f:
            self.document = yaml.safe_load(f)

    def problem(self, method, path, status, body):
        """None when the answer is as documented (or its path and method are not
        described), else what is wrong."""
        # HTTP methods are case-sensitive: "get" is not the documented GET.
        operations = self.document["paths"].get(urlsplit(path).path, {})
        operation = operations.get(method.lower()) if method == method.upper() else None
        if operation is None:
            return None
        documented = operation["responses"].get(str(status))
        if documented is None:
            return f"{method} {path}: status {status} is not documented"
        if "$ref" in documented:
            documented = self.resolve(documented["$ref"])
        content = documented.get("content", {})
        if "application/json" not in content:
            return None
        schema = dict(content["application/json"]["schema"])
        # Local references ("#/components/...") resolve against this root.
        schema["components"] = self.document["components"]
        try:
            value = json.loads(body)
        except ValueError as e:
            return f"{method} {path} {status}: not JSON ({e}): {body[:200]!r}"
        errors = sorted(jsonschema.Draft4Validator(schema).iter_errors(value), key=str)
        if errors:
            return f"{method} {path} {status}: {errors[0].message} in {body[:400]!r}"
        return None

    def resolve(self, reference):
        node = self.document
        for part in reference.lstrip("#/").split("/"):
            node = node[part]
        return node
