"""The Debian package as a machine receives it: unpacked into a root of its own, it holds the files a desktop
needs and nothing else, passes Debian's and AppStream's checks, and its program runs the first start from
there on its own library."""

import os

import pytest

import desktop

PACKAGE = os.environ.get("VELTRIN_PACKAGE", "")

pytestmark = pytest.mark.skipif(not PACKAGE, reason="no Debian package is made on this system (no dpkg)")

if PACKAGE:
    LIBRARY = "usr/lib/{}/veltrin-auth/libveltrin-auth-app.so".format(
        desktop.run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.strip())
    FILES = {
        "usr/bin/veltrin-auth",
        LIBRARY,
        "usr/share/applications/veltrin-auth.desktop",
        "usr/share/icons/hicolor/scalable/apps/veltrin-auth.svg",
        *(f"usr/share/icons/hicolor/{size}x{size}/apps/veltrin-auth.png" for size in (16, 24, 32, 48, 64, 128, 256)),
        "usr/share/metainfo/app.veltrin.auth.metainfo.xml",
        "usr/share/man/man1/veltrin-auth.1.gz",
        "usr/share/doc/veltrin-auth/copyright",
        "usr/share/doc/veltrin-auth/changelog.gz",
    }


@pytest.fixture
def root(tmp_path):
    root = tmp_path / "root"
    desktop.run("dpkg-deb", "-x", PACKAGE, str(root))
    return root


def test_the_unpacked_program_runs_the_first_start_on_the_packaged_library(apps, root):
    files = {os.path.relpath(os.path.join(folder, name), root) for folder, _, names in os.walk(root) for name in names}
    assert files == FILES
    program = root / "usr/bin/veltrin-auth"
    # The program finds its library inside the package, not in the build it was made from.
    found = next(line.split("=>")[1].split()[0] for line in desktop.run("ldd", str(program)).stdout.splitlines()
                 if "libveltrin-auth-app.so" in line)
    assert os.path.realpath(found) == str(root / LIBRARY)

    app = apps.start(program=str(program))
    app.find("list", "Accounts")
    app.says("No accounts yet.")
    desktop.poll(lambda: os.path.exists(desktop.vault_path()), "the vault file")
    assert desktop.keychain_key() is not None


def test_the_package_passes_the_debian_and_appstream_checks(root):
    depends = desktop.run("dpkg-deb", "--field", PACKAGE, "Depends").stdout
    # Read off the binaries by dpkg-shlibdeps, plus the plugins Qt and the camera load.
    for package in ("libqt6widgets6", "libssl3", "libqt6keychain1", "qt6-image-formats-plugins",
                    "libgstreamer1.0-0", "gstreamer1.0-plugins-base"):
        assert package in depends, depends
    # Public Qt API only, so any Qt 6.4.x of the system will do.
    assert "qt6-base-abi" not in depends, depends
    recommends = desktop.run("dpkg-deb", "--field", PACKAGE, "Recommends").stdout
    for package in ("gstreamer1.0-pipewire", "gstreamer1.0-plugins-good"):
        assert package in recommends, recommends
    desktop.run("desktop-file-validate", str(root / "usr/share/applications/veltrin-auth.desktop"))
    desktop.run("appstreamcli", "validate", "--no-net", "--explain",
                str(root / "usr/share/metainfo/app.veltrin.auth.metainfo.xml"))
    lintian = desktop.run("lintian", "--fail-on", "error", "--display-info", PACKAGE, check=False)
    assert lintian.returncode == 0, lintian.stdout + lintian.stderr
    # Built with the hardening Debian's own packages have: fortified calls, every symbol bound at start.
    assert "hardening-" not in lintian.stdout, lintian.stdout
    # What a software centre shows beside the description.
    metainfo = (root / "usr/share/metainfo/app.veltrin.auth.metainfo.xml").read_text()
    for shown in ('<url type="homepage">', '<url type="bugtracker">', '<url type="contact">', "<branding>"):
        assert shown in metainfo, shown
    entry = (root / "usr/share/applications/veltrin-auth.desktop").read_text()
    for key in ("TryExec=veltrin-auth", "StartupNotify=true", "X-GNOME-SingleWindow=true"):
        assert key in entry, key
