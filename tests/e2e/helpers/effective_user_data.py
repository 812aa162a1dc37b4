"""The configuration cloud-init makes of a seed's user-data, by cloud-init's own code.

Usage: effective_user_data.py USER-DATA
Prints one JSON document: "config", the cloud-config that cloud-init's user-data processor
and its cloud-config part handler merge from every part (each with its Merge-Type), and
"scripts", the names of the scripts its shell-script handler would run. Runs under Debian's
python3, which has the cloud-init package.
"""
import json
import os
import sys
import tempfile

import yaml
from cloudinit import handlers, helpers
from cloudinit import user_data as ud
from cloudinit.handlers.cloud_config import CloudConfigPartHandler
from cloudinit.handlers.shell_script import ShellScriptPartHandler


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        paths = helpers.Paths({"cloud_dir": tmp})
        os.makedirs(paths.get_ipath_cur(), exist_ok=True)
        message = ud.UserDataProcessor(paths).process(data)
        config = CloudConfigPartHandler(paths)
        config.cloud_fn = os.path.join(tmp, "cloud-config.txt")
        scripts = ShellScriptPartHandler(paths)
        scripts.script_dir = os.path.join(tmp, "scripts")
        os.makedirs(scripts.script_dir)
        lookup = {}
        for handler in (config, scripts):
            for content_type in handler.list_types():
                lookup[content_type] = handler
        part_data = {"handlers": lookup, "handlerdir": tmp, "data": None,
                     "frequency": "always", "handlercount": 0, "excluded": []}
        for handler in (config, scripts):
            handlers.call_begin(handler, None, "always")
        handlers.walk(message, handlers.walker_callback, data=part_data)
        for handler in (config, scripts):
            handlers.call_end(handler, None, "always")
        merged = None
        if os.path.exists(config.cloud_fn):
            with open(config.cloud_fn) as f:
                merged = yaml.safe_load(f.read())
        print(json.dumps({"config": merged, "scripts": sorted(os.listdir(scripts.script_dir))},
                         sort_keys=True))


main()
