"""Put the test probe module of a probe build beside an installed norla_sdk,
for the tests alone: the module is never part of a release wheel.

    python add-test-probes.py DIR    (DIR holds the probe build's one wheel)

Run by the interpreter of the environment the package is installed in.
"""

import glob
import sys
import sysconfig
import zipfile

(wheel,) = glob.glob(sys.argv[1] + "/*.whl")
with zipfile.ZipFile(wheel) as z:
    names = [n for n in z.namelist() if n.startswith("norla_sdk/_coretest")]
    if not names:
        sys.exit("add-test-probes: no probe module in " + wheel)
    z.extractall(sysconfig.get_path("purelib"), names)
