"""The package as a user gets it: this build installed into a temporary DESTDIR, the installed
package imported by a Python that knows nothing of the build tree, loading the installed
libraries, and a write and a read through it."""

import os
import subprocess
import sys
import textwrap


def test_installed_package_uses_the_installed_libraries(tmp_path):
    destdir = tmp_path / "stage"
    subprocess.run([os.environ["VEXLO_MESON"], "install", "-C", os.environ["VEXLO_BUILD_ROOT"],
                    "--no-rebuild", "--quiet", "--destdir", str(destdir)],
                   check=True, stdout=subprocess.DEVNULL)
    module_dir = str(destdir) + os.environ["VEXLO_PYTHON_INSTALL_DIR"]
    assert os.path.isfile(os.path.join(module_dir, "vexlo", "__init__.py"))
    script = textwrap.dedent("""
        import sys, vexlo
        print(vexlo.library_path)
        print(vexlo.companion_path)
        path = sys.argv[1]
        vexlo.set_values(path, "network", {"host": "sensor-7", "port": 8080})
        print(vexlo.get_values(path, "network", {"host": "localhost", "port": 80, "dhcp": False}))
    """)
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "LD_LIBRARY_PATH", "VEXLO_LIBRARY_DIR")}
    environment["PYTHONPATH"] = module_dir
    run = subprocess.run([sys.executable, "-c", script, str(tmp_path / "device.conf")],
                         env=environment, cwd=str(tmp_path), check=True, capture_output=True,
                         text=True)
    library, companion, values = run.stdout.splitlines()
    assert library.startswith(str(destdir) + os.sep), library
    assert library.endswith("/libvexlo_utility.so.0")
    assert companion.startswith(str(destdir) + os.sep), companion
    assert values == "{'host': 'sensor-7', 'port': 8080, 'dhcp': False}"
