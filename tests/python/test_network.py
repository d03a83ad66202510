"""A stage on a port served by the real ser2net, as a URL, plain and over TLS:
the same calls, a server that refuses the port or the client's trust, and one
that goes away."""

import time

import pytest

import pirvsample
from conftest import LabCertificates, Ser2net


@pytest.mark.parametrize("scheme", ["rfc2217", "socket", "rfc2217+tls", "socket+tls"])
def test_a_url_through_ser2net_serves_every_kind_of_call(sim, ser2net, scheme):
    url = ser2net.url(scheme)
    with pirvsample.Stage(url, timeout=10) as stage:
        assert stage.port == url
        assert repr(stage).startswith(f"<pirvsample.Stage port={url!r}")
        stage.a.move_to(1500)
        stage.b.move_by(-250)
        assert stage.positions() == (1500.0, -250.0)
        assert stage.sensors().a == (False, False, False, False)
        assert not stage.b.busy
    assert sim.commands()[:2] == ["AGO:A1500", "Q:A0"]


def test_a_tls_server_whose_certificate_the_client_does_not_trust_is_a_port_error(sim, ser2net, tmp_path):
    another = tmp_path / "another-lab"
    another.mkdir()
    url = ser2net.url("rfc2217+tls").replace(f"ca={ser2net.lab.directory}/", f"ca={another}/", 1)
    LabCertificates(another)
    with pytest.raises(pirvsample.PortError) as caught:
        pirvsample.Stage(url)
    assert caught.value.path == url
    assert f"is not signed by the CA in {another}/ca.crt" in caught.value.reason
    assert sim.commands() == []


def test_a_url_in_the_environment_is_com1(sim, ser2net, monkeypatch):
    monkeypatch.setenv("PIRVSAMPLE_COM1", ser2net.url("rfc2217"))
    with pirvsample.Stage() as stage:
        assert stage.port == ser2net.url("rfc2217")
        assert stage.positions() == (0.0, 0.0)


def test_a_server_that_goes_away_is_a_lost_line_and_a_refusing_one_a_port_error(sim, ser2net):
    url = ser2net.url("socket")
    with pirvsample.Stage(url, timeout=5) as stage:
        with pytest.raises(pirvsample.PortError) as caught:
            pirvsample.Stage(url)
        assert caught.value.path == url
        assert "in use" in caught.value.reason or "refused" in caught.value.reason
        stage.positions()
        ser2net.stop()
        with pytest.raises(pirvsample.LineLost, match=f"the device went away: {url}"):
            stage.positions()
        # The quiet reopen finds no server and says so again.
        with pytest.raises(pirvsample.LineLost):
            stage.positions()


@pytest.mark.parametrize("scheme", ["rfc2217", "socket"])
def test_a_session_the_server_closed_while_the_script_waited_is_taken_up_again(sim, tmp_path, scheme):
    # The README's configurations close a session idle for 10 s; here for 1 s.
    directory = tmp_path / "ser2net-idle"
    directory.mkdir()
    server = Ser2net(directory, sim.link, timeout=1)
    try:
        with pirvsample.Stage(server.url(scheme), timeout=5) as stage:
            assert stage.positions() == (0.0, 0.0)
            time.sleep(3)
            stage.a.move_to(1500)
            assert stage.positions() == (1500.0, 0.0)
    finally:
        server.stop()
