"""Arguments that fight back: values and `this` attributes that run Python
code in the middle of an entry, pointer texts that outlive their record or
were never made by the module, and a second interpreter in the process.

Every case must leave the process sound: an entry refuses with an exception
or works, it never reads, writes or frees memory it does not own (the
sanitizer pass of the test command runs this file under ASan too)."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap

import pytest

import hostcaps
from hostcaps import _hostcaps as h

import support

DIGITS = 2 * ctypes.sizeof(ctypes.c_void_p)
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
RECORDS = ("CPUState", "PowerState", "RenderCap")


def fields(record):
    return getattr(hostcaps, record)._fields


def stale_message(text, type_name):
    return "Stale or foreign pointer. Got %s, expected a live _p_%s" % (text, type_name)


def type_error(call, *args):
    with pytest.raises(TypeError) as info:
        call(*args)
    return str(info.value)


def run_isolated(code, *args):
    """Runs code (with args as sys.argv[1:]) in a fresh interpreter with the
    package on its path; its last stdout line is JSON. Cases that once
    crashed the process run here, so that a crash is a failed test instead
    of a lost test run."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)] + list(args), env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, "exit %d\n%s" % (done.returncode, done.stderr[-4000:])
    assert "Sanitizer" not in done.stderr, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


# -- Python code running inside an entry ------------------------------------

class Freeing:
    """A number whose conversion frees the record it is about to be stored in."""

    def __init__(self, free):
        self.free = free

    def __index__(self):
        self.free()
        return 1

    def __float__(self):
        self.free()
        return 0.5


class FreeingThis:
    """An object whose `this` frees the record, then names it."""

    def __init__(self, text, free):
        self.text, self.free = text, free

    @property
    def this(self):
        self.free()
        return self.text


def _freers(record):
    """Ways to free a record from Python: (label, make) where make returns
    (pointer object for the entry, its text, a callable that frees it)."""
    def through_delete():
        made = getattr(h, "new_" + record)()
        made.thisown = 0
        text = made.this
        return text, text, lambda: getattr(h, "delete_" + record)(text)

    def through_shadow():
        holder = [getattr(hostcaps, record)()]
        text = holder[0].this
        return text, text, holder.clear  # the last reference: collected, freed

    return [("delete_", through_delete), ("shadow instance", through_shadow)]


SETTER_CASES = [(record, field, label, make)
                for record in RECORDS for field in fields(record) if field != "name"
                for label, make in _freers(record)]


@pytest.mark.parametrize("record, field, label, make", SETTER_CASES,
                         ids=["%s.%s-%s" % case[:3] for case in SETTER_CASES])
def test_a_value_that_frees_the_record_stores_nothing(record, field, label, make):
    arg, text, free = make()
    message = type_error(getattr(h, "%s_%s_set" % (record, field)), arg, Freeing(free))
    assert message == stale_message(text, record)
    assert stale_message(text, record) == type_error(getattr(h, "%s_%s_get" % (record, field)), text)


def _record_entries():
    """Every entry that takes a record first: (name, record, extra args)."""
    entries = []
    for record in RECORDS:
        for field in fields(record):
            value = "x" if field == "name" else 1
            entries.append(("%s_%s_set" % (record, field), record, (value,)))
            entries.append(("%s_%s_get" % (record, field), record, ()))
        entries.append(("delete_" + record, record, ()))
    entries.append(("CPUUsage_GetCPUUsage", "CPUUsage", ()))
    entries.append(("delete_CPUUsage", "CPUUsage", ()))
    return entries


def _new(record):
    if record == "CPUUsage":
        made = h.new_CPUUsage(None)
    else:
        made = getattr(h, "new_" + record)()
    made.thisown = 0
    return made.this


@pytest.mark.parametrize("entry, record, extra", _record_entries(), ids=[e[0] for e in _record_entries()])
def test_a_this_that_frees_the_record_is_refused(entry, record, extra):
    text = _new(record)
    arg = FreeingThis(text, lambda: getattr(h, "delete_" + record)(text))
    assert type_error(getattr(h, entry), arg, *extra) == stale_message(text, record)


def test_this_is_read_once_per_call():
    """The text an entry checks is the text it quotes and uses: `this` is
    read once, even when the entry refuses it."""
    text = _new("PowerState")
    h.delete_PowerState(text)
    reads = []

    class Counting:
        @property
        def this(self):
            reads.append(1)
            return text

    assert type_error(h.PowerState_useAC_get, Counting()) == stale_message(text, "PowerState")
    assert len(reads) == 1


def test_a_shadow_class_that_frees_its_record_during_construction():
    class SelfFreeing:
        def __init__(self, this):
            h.delete_PowerState(this)
            self.this = this

    try:
        h.PowerState_swigregister(SelfFreeing)
        made = h.new_PowerState()
        assert type(made) is SelfFreeing
        assert type_error(h.PowerState_useAC_get, made) == stale_message(made.this, "PowerState")
    finally:
        h.PowerState_swigregister(hostcaps.PowerState)


def test_a_shadow_class_that_replaces_itself_during_construction():
    class Replacing:
        def __init__(self, this):
            h.RenderCap_swigregister(hostcaps.RenderCap)  # drops the last reference to this class
            self.this = this

    h.RenderCap_swigregister(Replacing)
    del Replacing
    made = h.new_RenderCap()
    assert type(made).__name__ == "Replacing"
    h.delete_RenderCap(made)
    assert type(h.new_RenderCap()) is hostcaps.RenderCap


# -- Reading `this` ---------------------------------------------------------

class Raising:
    def __init__(self, exception):
        self.exception = exception

    @property
    def this(self):
        raise self.exception


class Interrupt(BaseException):
    pass


@pytest.mark.parametrize("exception", [KeyboardInterrupt(), SystemExit(3), Interrupt("stop")],
                         ids=lambda e: type(e).__name__)
def test_exceptions_that_are_not_errors_pass_through_this(exception):
    for entry, args in [(h.PowerState_useAC_get, ()), (h.PowerState_useAC_set, (1,)),
                        (h.delete_RenderCap, ()), (h.CPUUsage_GetCPUUsage, ())]:
        with pytest.raises(type(exception)) as info:
            entry(Raising(exception), *args)
        assert info.value is exception


@pytest.mark.parametrize("exception", [KeyboardInterrupt(), SystemExit(3)], ids=lambda e: type(e).__name__)
def test_exceptions_that_are_not_errors_pass_through_a_shadow_class(exception):
    class Interrupted:
        def __init__(self, this):
            raise exception

    try:
        h.CPUState_swigregister(Interrupted)
        with pytest.raises(type(exception)):
            h.new_CPUState()
        with pytest.raises(type(exception)):
            h.GetCPUState()
    finally:
        h.CPUState_swigregister(hostcaps.CPUState)


@pytest.mark.parametrize("exception", [RuntimeError("x"), AttributeError("this"), ValueError(), MemoryError()],
                         ids=lambda e: type(e).__name__)
def test_errors_reading_this_say_expected_a_pointer(exception):
    assert type_error(h.PowerState_useAC_get, Raising(exception)) == "Expected a pointer"


# -- Pointer texts the module did not make ----------------------------------

def _garbage_texts(type_name):
    live = getattr(h, "new_" + type_name)()
    live.thisown = 0
    digits = live.this[1:1 + DIGITS]
    tail = "_p_" + type_name
    texts = [
        "_" + "z" * DIGITS + tail,
        "_" + digits[:-1] + "g" + tail,            # one bad digit in a live record's text
        "_" + digits.upper() + tail,               # the module writes lowercase only
        "_" + digits[:4] + " " + digits[5:] + tail,
        "_" + "-" + digits[1:] + tail,
        "_" + "\u00e9" + digits[2:] + tail,        # two bytes of UTF-8 in the digit run
        "_" + "0" * (DIGITS - 1) + "x" + tail,
    ]
    return live.this, texts


@pytest.mark.parametrize("record", RECORDS)
def test_digits_that_are_not_lowercase_hex_are_a_type_error(record):
    live, texts = _garbage_texts(record)
    field = fields(record)[1]
    try:
        for text in texts:
            expected = "Type error. Got %s, expected _p_%s" % (text, record)
            assert type_error(getattr(h, "%s_%s_get" % (record, field)), text) == expected
            assert type_error(getattr(h, "%s_%s_set" % (record, field)), text, 1) == expected
            assert type_error(getattr(h, "delete_" + record), text) == expected
    finally:
        getattr(h, "delete_" + record)(live)


def test_zero_digits_stay_the_null_record():
    assert h.PowerState_useAC_get("_" + "0" * DIGITS + "_p_PowerState") is None


@pytest.mark.parametrize("record", RECORDS + ("CPUUsage",))
def test_a_freed_records_text_never_reaches_a_later_record(record):
    """Made and freed one after another, records never share an address: the
    text of a freed record stays refused, whatever is made after it."""
    seen = []
    for _ in range(300):
        text = _new(record)
        seen.append(text)
        getattr(h, "delete_" + record)(text)
    assert len(set(seen)) == len(seen)
    keep = [_new(record) for _ in range(50)]
    reader = h.CPUUsage_GetCPUUsage if record == "CPUUsage" else getattr(h, "%s_%s_get" % (record, fields(record)[1]))
    for text in seen[::15]:
        assert type_error(reader, text) == stale_message(text, record)
        assert type_error(getattr(h, "delete_" + record), text) == stale_message(text, record)
    for text in keep:
        reader(text)
        getattr(h, "delete_" + record)(text)


def test_records_made_and_freed_keep_the_address_space_bounded():
    """1.2 million records made and freed one at a time (more than the
    quarantine of a freed address) take no more address space once the first
    few thousand are made: a limit on the address space of 256 MiB above what
    the process has is never met. The first record's text stays refused for
    the whole run, and addresses do come back after it."""
    result = run_isolated("""
        import json, os, resource
        from hostcaps import _hostcaps as h

        def vm_kib():
            with open("/proc/self/status") as status:
                fields = dict(line.split(":", 1) for line in status)
            return int(fields["VmSize"].split()[0]), int(fields["VmRSS"].split()[0])

        def made():
            record = h.new_CPUState()
            record.thisown = 0
            return record.this

        first = made()
        h.delete_CPUState(first)
        for _ in range(50000):
            h.delete_CPUState(h.new_CPUState())
        start, start_rss = vm_kib()
        # Not under AddressSanitizer, whose shadow memory is address space
        # too, and which keeps freed memory of the interpreter in quarantine.
        sanitized = "asan" in os.environ.get("LD_PRELOAD", "")
        if not sanitized:
            limit = (start << 10) + (256 << 20)
            resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
        seen_first = 0
        for count in range(1_200_000):
            text = made()
            if text == first:
                seen_first = count
            h.delete_CPUState(text)
        try:
            h.CPUState_clock_get(first)
            refused = False
        except TypeError:
            refused = True
        end, end_rss = vm_kib()
        print(json.dumps({"growth_kib": end - start, "rss_growth_kib": end_rss - start_rss,
                          "first_back_after": seen_first, "refused": refused, "sanitized": sanitized}))
    """)
    assert result["growth_kib"] <= 256 << 10, result
    assert result["sanitized"] or result["rss_growth_kib"] <= 16 << 10, result
    assert result["first_back_after"] >= 1_000_000 - 50000, result
    assert result["refused"], result


def test_new_records_start_zeroed_after_many_were_used():
    for _ in range(200):
        rec = h.new_CPUState()
        h.CPUState_name_set(rec, "x" * 600)
        h.CPUState_clock_set(rec, -1)
        h.delete_CPUState(rec)
    fresh = hostcaps.CPUState()
    assert fresh.as_dict() == dict({f: 0 for f in fields("CPUState")}, name="")


# -- memory that runs out -----------------------------------------------------

def test_no_entry_ends_the_process_when_memory_runs_out():
    """Every entry called over and over while the address space (RLIMIT_AS)
    is all but used up, then given back bit by bit: each call works or
    raises MemoryError, leaves no descriptor open, and the process goes on;
    afterwards every entry works again. GetRenderCap reads the mode of an X
    server."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer's shadow memory is address space too")
    if os.environ.get("HOSTCAPS_EMULATOR"):
        # qemu-user does not apply RLIMIT_AS (it would limit the emulator
        # itself), and the emulator's own descriptors are among the
        # process's: neither the pressure nor the count is this test's.
        pytest.skip("under %s: RLIMIT_AS is not applied to the program" % os.environ["HOSTCAPS_EMULATOR"])
    if not os.access(support.XVFB, os.X_OK):
        pytest.skip("Xvfb is not installed")
    server = support.XServer(["1024x768x24"])
    try:
        result = run_isolated("""
            import json, os, resource, sys
            import hostcaps
            from hostcaps import _hostcaps as h

            os.environ["DISPLAY"] = sys.argv[1]
            # The entries that take arguments beside the records'.
            ARGUMENTS = {"processor": (False,), "report": (None,), "report_text": ({"processor": None}, "hostcaps"),
                         "report_metrics": (None,), "process_instance": ("python3", None)}
            records = {"CPUState": h.new_CPUState(), "PowerState": h.new_PowerState(),
                       "RenderCap": h.new_RenderCap(), "CPUUsage": h.new_CPUUsage("python3")}
            ARGUMENTS["usage_read"] = (records["CPUUsage"],)  # a usage record's own reading
            shadows = {name: getattr(hostcaps, name) for name in records}
            calls = []
            for name in dir(h):
                record = next((r for r in records if name.startswith(r + "_") or name.endswith("_" + r)), None)
                entry = getattr(h, name)
                if not callable(entry):
                    continue
                if record is None:  # the queries and the capabilities' functions
                    calls.append((name, entry, ARGUMENTS.get(name, ())))
                elif name == "new_CPUUsage":
                    calls.append((name, lambda: h.delete_CPUUsage(h.new_CPUUsage("python3")), None))
                elif name.startswith("new_"):
                    calls.append((name, lambda entry=entry, d=getattr(h, "delete" + name[3:]): d(entry()), None))
                elif name.startswith("delete_"):
                    continue  # with its new_
                elif name.endswith("_swigregister"):
                    calls.append((name, entry, (shadows[record],)))
                elif name.endswith("_set"):
                    value = "x" * 40 if name == "CPUState_name_set" else 1
                    calls.append((name, entry, (records[record], value)))
                else:
                    calls.append((name, entry, (records[record],)))
            covered = sorted({c[0] for c in calls} | {"delete" + c[0][3:] for c in calls if c[0].startswith("new_")})

            def vm_bytes():
                with open("/proc/self/status") as status:
                    fields = dict(line.split(":", 1) for line in status)
                return int(fields["VmSize"].split()[0]) << 10

            outcomes = [[False, False] for _ in calls]

            def attempt(index):
                name, call, args = calls[index]
                try:
                    call() if args is None else call(*args)
                    outcomes[index][0] = True
                except MemoryError:
                    outcomes[index][1] = True

            for index in range(len(calls)):  # every call once before the limit
                attempt(index)
            descriptors = len(os.listdir("/proc/self/fd"))
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + (48 << 20), hard))
            ballast = []
            for size in (1 << 20, 1 << 16, 1 << 12, 1 << 10):
                try:
                    while True:
                        ballast.append(bytearray(size))
                except MemoryError:
                    pass
            for _ in range(1500):
                for index in range(len(calls)):
                    try:
                        attempt(index)
                    except MemoryError:
                        pass
                for _ in range(4):
                    if ballast:
                        ballast.pop()
            del ballast
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            failures = [calls[i][0] for i in range(len(calls)) if outcomes[i][1]]
            after = 0
            for index in range(len(calls)):
                outcomes[index][0] = False
                attempt(index)
                after += outcomes[index][0]
            mode = h.GetRenderCap()
            left_open = len(os.listdir("/proc/self/fd")) - descriptors
            print(json.dumps({"left_open": left_open, "covered": covered, "entries": len([n for n in dir(h) if callable(getattr(h, n))]),
                              "raised": failures, "calls": len(calls), "works_after": after,
                              "mode": [mode.screenWidth, mode.screenHeight] if mode is not None else None}))
        """, server.name)
    finally:
        server.stop()
    assert len(result["covered"]) == result["entries"] >= 64, result  # the classic entries and the capabilities
    assert result["raised"], result  # the pressure was real
    assert result["works_after"] == result["calls"], result
    assert result["mode"] == [1024, 768], result
    assert result["left_open"] == 0, result


# -- new_CPUUsage and its name ----------------------------------------------

def test_wide_pointer_texts_are_refused_without_being_read():
    buffer = ctypes.create_string_buffer(b"x\0" * 4000)  # an unterminated UTF-16 run
    own = ctypes.addressof(buffer).to_bytes(ctypes.sizeof(ctypes.c_void_p), sys.byteorder).hex()
    texts = ["_" + "41" * (DIGITS // 2) + "_p_WCHAR", "_" + own + "_p_WCHAR"]
    results = run_isolated("""
        import json
        from hostcaps import _hostcaps as h
        out = []
        for text in %r:
            try:
                h.new_CPUUsage(text)
                out.append("made")
            except TypeError as e:
                out.append(str(e))
        print(json.dumps(out))
    """ % (texts,))
    assert results == [stale_message(t, "WCHAR") for t in texts]
    for text in texts:  # and in this process too
        assert type_error(h.new_CPUUsage, text) == stale_message(text, "WCHAR")


@pytest.mark.parametrize("arg, error, message", [
    (hostcaps.CPUState().this, TypeError, "Type error. Got _p_CPUState, expected _p_WCHAR"),
    ("_" + "z" * DIGITS + "_p_WCHAR", TypeError, "Type error. Got _%s_p_WCHAR, expected _p_WCHAR" % ("z" * DIGITS)),
    (5, TypeError, None),
    (b"python3", TypeError, None),
    ("py\0thon", ValueError, None),
])
def test_new_cpu_usage_refuses(arg, error, message):
    with pytest.raises(error) as info:
        h.new_CPUUsage(arg)
    if message:
        assert str(info.value) == message


@pytest.mark.parametrize("name", [None, "", "nobody-has-this-name", "NULL", "_not_a_pointer",
                                  "\udcff\udc80", "\ud800", "caf\u00e9 \U0001F600", "x" * 1023, "y" * 5000])
def test_new_cpu_usage_takes_a_name_as_str(name):
    made = h.new_CPUUsage(name)
    assert isinstance(made, hostcaps.CPUUsage) and made.thisown == 1
    assert made.GetCPUUsage() == -1.0
    made.close()


def test_cpu_usage_of_this_process_by_name_as_str():
    with open("/proc/self/comm") as f:
        comm = f.read().strip()
    with hostcaps.CPUUsage("%s_%d" % (comm, os.getpid())) as usage:
        readings = [usage.GetCPUUsage()]
        for _ in range(100):
            sum(range(20000))
            readings.append(usage.GetCPUUsage())
            if readings[-1] >= 0:
                break
    assert readings[0] == -1.0 and readings[-1] >= 0.0, readings


def test_a_name_with_bytes_that_are_not_utf8_reaches_its_process():
    """The kernel's name bytes that are not UTF-8 come as U+DC80..U+DCFF (as
    os.fsdecode gives them); passed as str, such a name finds its process."""
    name = b"hc\xff" + os.urandom(4).hex().encode()
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import sys
        with open("/proc/self/comm", "wb") as f:
            f.write(sys.argv[1].encode("utf-8", "surrogateescape"))
        print("ready", flush=True)
        while True:
            pass
    """), os.fsdecode(name)], stdout=subprocess.PIPE)
    try:
        assert child.stdout.readline().strip() == b"ready"
        with open("/proc/%d/comm" % child.pid, "rb") as f:
            assert f.read().rstrip(b"\n") == name
        with hostcaps.CPUUsage(os.fsdecode(name)) as usage:
            readings = [usage.GetCPUUsage()]
            while readings[-1] < 0 and len(readings) < 50:
                readings.append(usage.GetCPUUsage())
        assert readings[-1] >= 0.0, readings
    finally:
        child.kill()
        child.wait()


# -- Other interpreters -----------------------------------------------------

SUBINTERPRETER_RUNNER = """
    import json, os, tempfile, textwrap
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        interpreters = None
        import _testcapi

    def in_subinterpreter(code):
        # The error the code raised in a subinterpreter ("Type: message"), or None.
        fd, path = tempfile.mkstemp()
        os.close(fd)
        wrapped = "try:\\n" + textwrap.indent(code, "    ") + "\\nexcept BaseException as e:\\n" + \\
            "    open(%r, 'w').write(type(e).__name__ + ': ' + str(e))\\n" % path
        try:
            if interpreters is not None:
                sub = interpreters.create()
                try:
                    interpreters.run_string(sub, wrapped)
                finally:
                    interpreters.destroy(sub)
            else:
                _testcapi.run_in_subinterp(wrapped)
            with open(path) as f:
                return f.read() or None
        finally:
            os.unlink(path)
"""


def _subinterpreters_or_skip():
    try:
        import _xxsubinterpreters  # noqa: F401
    except ImportError:
        try:
            from _testcapi import run_in_subinterp  # noqa: F401
        except ImportError:
            pytest.skip("neither _xxsubinterpreters nor _testcapi.run_in_subinterp in this Python")


def test_another_interpreter_cannot_take_the_module_over():
    _subinterpreters_or_skip()
    result = run_isolated(SUBINTERPRETER_RUNNER + """
    import gc
    import hostcaps
    from hostcaps import _hostcaps as h
    held = hostcaps.PowerState()
    held.BatteryLifeTime = 7
    text = held.this
    errors = [in_subinterpreter("import hostcaps"), in_subinterpreter("import hostcaps._hostcaps")]
    out = {"errors": errors,
           "snapshot": type(hostcaps.GetCPUState()).__name__,
           "held": held.BatteryLifeTime,
           "made": type(h.new_RenderCap()).__name__}
    del held
    gc.collect()
    try:
        h.PowerState_BatteryLifeTime_get(text)
        out["freed"] = False
    except TypeError as e:
        out["freed"] = str(e).startswith("Stale")
    print(json.dumps(out))
    """)
    for error in result["errors"]:
        assert error is not None and "ImportError" in error and "interpreter" in error, error
    assert result["snapshot"] == "CPUState"
    assert result["held"] == 7
    assert result["made"] == "RenderCap"
    assert result["freed"] is True


def test_an_interpreter_that_ended_hands_the_module_on():
    _subinterpreters_or_skip()
    result = run_isolated(SUBINTERPRETER_RUNNER + """
    first = in_subinterpreter("import hostcaps; hostcaps.PowerState().useAC = 1; hostcaps.GetCPUState().clock")
    import hostcaps
    print(json.dumps({"first": first, "snapshot": type(hostcaps.GetCPUState()).__name__,
                      "made": type(hostcaps._hostcaps.new_PowerState()).__name__}))
    """)
    assert result == {"first": None, "snapshot": "CPUState", "made": "PowerState"}
