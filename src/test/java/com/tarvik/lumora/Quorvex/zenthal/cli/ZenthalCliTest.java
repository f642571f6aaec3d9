package com.tarvik.lumora.Quorvex.zenthal.cli;

import static com.tarvik.lumora.Quorvex.zenthal.NativeTestSupport.hex;
import static com.tarvik.lumora.Quorvex.zenthal.NativeTestSupport.hmacSm3;
import static com.tarvik.lumora.Quorvex.zenthal.NativeTestSupport.kdf;
import static com.tarvik.lumora.Quorvex.zenthal.NativeTestSupport.random;
import static com.tarvik.lumora.Quorvex.zenthal.NativeTestSupport.sm3;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.Set;
import java.util.jar.JarFile;

import com.tarvik.lumora.Quorvex.zenthal.ChildJvm;
import com.tarvik.lumora.Quorvex.zenthal.HardwareRandom;
import com.tarvik.lumora.Quorvex.zenthal.LoadNativeZenthal;
import com.tarvik.lumora.Quorvex.zenthal.NativeTestSupport;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The command-line tool as a user runs it: {@code java -jar zenthal.jar ...} in
 * a separate process, checked by its output and exit status. Bouncy Castle and
 * the {@code openssl} command say what the output must be.
 */
class ZenthalCliTest {
    private static final long SEED = 0xC11_0001L;
    private static Path jar;

    @TempDir
    Path dir;

    private final Random rnd = new Random(SEED);

    @BeforeAll
    static void findJar() throws URISyntaxException {
        // The console launcher keeps the test class path off java.class.path, so
        // ask where the classes were loaded from; fall back to the class path.
        Path loadedFrom = Path.of(LoadNativeZenthal.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        if (loadedFrom.getFileName().toString().equals("zenthal.jar")) {
            jar = loadedFrom;
            return;
        }
        for (String entry : System.getProperty("java.class.path", "").split(File.pathSeparator)) {
            if (entry.endsWith("zenthal.jar")) {
                jar = Path.of(entry);
                return;
            }
        }
        fail("zenthal.jar is not on the test class path (classes came from " + loadedFrom + ")");
    }

    private record Result(int exit, byte[] stdout, String stderr) {
        String out() {
            return new String(stdout, StandardCharsets.UTF_8);
        }

        Result expect(int expected, String what) {
            assertEquals(expected, exit, what + ": exit status; stderr: " + stderr);
            return this;
        }
    }

    /** Runs the tool in its own VM with {@code stdin} as standard input, from {@link #dir}. */
    private Result zenthal(byte[] stdin, String... args) throws IOException, InterruptedException {
        return zenthalOn(ChildJvm.javaCommand(Path.of(System.getProperty("java.home"), "bin", "java").toString()),
                stdin, args);
    }

    /** Runs the tool with the VM that {@code java} starts. */
    private Result zenthalOn(List<String> java, byte[] stdin, String... args) throws IOException, InterruptedException {
        return zenthalTo(java, null, stdin, args);
    }

    /**
     * Runs the tool with the VM that {@code java} starts and its standard
     * output sent to {@code stdout}: a file of its own when null, which the
     * result then holds; {@code Redirect.PIPE} is closed before the tool
     * writes, as by a reader that went away.
     */
    private Result zenthalTo(List<String> java, ProcessBuilder.Redirect stdout, byte[] stdin, String... args)
            throws IOException, InterruptedException {
        Path in = Files.write(Files.createTempFile(dir, "stdin", ""), stdin);
        Path out = Files.createTempFile(dir, "stdout", "");
        Path err = Files.createTempFile(dir, "stderr", "");
        List<String> command = new ArrayList<>(java);
        command.addAll(List.of("-jar", jar.toString()));
        command.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(command).directory(dir.toFile()).redirectInput(in.toFile())
                .redirectOutput(stdout == null ? ProcessBuilder.Redirect.to(out.toFile()) : stdout)
                .redirectError(err.toFile()).start();
        if (stdout == ProcessBuilder.Redirect.PIPE) p.getInputStream().close();
        int exit = p.waitFor();
        Result r = new Result(exit, Files.readAllBytes(out), Files.readString(err));
        Files.delete(in);
        Files.delete(out);
        Files.delete(err);
        return r;
    }

    private List<String> java() {
        return ChildJvm.javaCommand(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    }

    private Result zenthal(String... args) throws IOException, InterruptedException {
        return zenthal(new byte[0], args);
    }

    /**
     * Runs the tool with a heap of {@code heap} and {@code stdin} written into
     * a pipe while it runs, as in {@code cat file | zenthal ...}.
     */
    private Result zenthalPiped(String heap, byte[] stdin, String... args) throws Exception {
        Path out = Files.createTempFile(dir, "stdout", "");
        Path err = Files.createTempFile(dir, "stderr", "");
        List<String> command = new ArrayList<>(
                ChildJvm.javaCommand(Path.of(System.getProperty("java.home"), "bin", "java").toString()));
        command.addAll(List.of("-Xmx" + heap, "-jar", jar.toString()));
        command.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(command).directory(dir.toFile())
                .redirectOutput(out.toFile()).redirectError(err.toFile()).start();
        try (var pipe = p.getOutputStream()) {
            for (int off = 0; off < stdin.length; off += 8192) {
                pipe.write(stdin, off, Math.min(8192, stdin.length - off));
            }
        }
        int exit = p.waitFor();
        Result r = new Result(exit, Files.readAllBytes(out), Files.readString(err));
        Files.delete(out);
        Files.delete(err);
        return r;
    }

    /** The first word of what {@code openssl} prints for the arguments, in lower case. */
    private String openssl(String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of("openssl"));
        command.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(command).directory(dir.toFile())
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), "openssl " + String.join(" ", args));
        return output.trim().split("[ *]")[0].toLowerCase(java.util.Locale.ROOT);
    }

    /** Usage errors: status 2, a message naming the problem, a pointer to the help, no output. */
    private void usageError(String expectedMessage, String... args) throws Exception {
        String what = String.join(" ", args);
        Result r = zenthal(args).expect(ZenthalCli.EXIT_USAGE, what);
        assertTrue(r.stderr.contains(expectedMessage), what + ": stderr " + r.stderr);
        assertTrue(r.stderr.contains("--help"), what + ": no pointer to the help: " + r.stderr);
        assertEquals("", r.out(), what + ": stdout");
    }

    private static boolean opensslHasSm3() {
        try {
            Process p = new ProcessBuilder("openssl", "dgst", "-sm3", "-r", "/dev/null")
                    .redirectErrorStream(true).start();
            p.getInputStream().readAllBytes();
            return p.waitFor() == 0;
        } catch (IOException | InterruptedException e) {
            return false;
        }
    }

    @Test
    void sm3DigestsFilesAndStdinLikeTheChecksumTools() throws Exception {
        List<String> names = List.of("empty", "abc", "one block.bin", "odd", "large");
        List<byte[]> contents = List.of(new byte[0], "abc".getBytes(StandardCharsets.US_ASCII), random(rnd, 64),
                random(rnd, 1001), random(rnd, 200_003));
        List<String> args = new ArrayList<>(List.of("sm3"));
        for (int i = 0; i < names.size(); i++) {
            Files.write(dir.resolve(names.get(i)), contents.get(i));
            args.add(names.get(i));
        }
        Result r = zenthal(args.toArray(new String[0])).expect(0, "sm3 on files");
        List<String> lines = r.out().lines().toList();
        assertEquals(names.size(), lines.size(), r.out());
        for (int i = 0; i < names.size(); i++) {
            byte[] c = contents.get(i);
            assertEquals(hex(sm3(c, c.length)) + "  " + names.get(i), lines.get(i), "seed " + SEED);
        }

        byte[] stdin = random(rnd, 5000);
        String expected = hex(sm3(stdin, stdin.length)) + "  -\n";
        assertEquals(expected, zenthal(stdin, "sm3").expect(0, "sm3 on stdin").out());
        assertEquals(expected, zenthal(stdin, "sm3", "-").expect(0, "sm3 -").out());

        assumeTrue(opensslHasSm3(), "no openssl command with SM3");
        List<String> openssl = new ArrayList<>(List.of("openssl", "dgst", "-sm3", "-r"));
        openssl.addAll(names);
        Process p = new ProcessBuilder(openssl).directory(dir.toFile()).redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        List<String> reference = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).lines().toList();
        assertEquals(0, p.waitFor(), "openssl");
        assertEquals(names.size(), reference.size());
        for (int i = 0; i < names.size(); i++) {
            assertEquals(reference.get(i).split(" ")[0], lines.get(i).split(" ")[0], names.get(i) + " against openssl");
        }
    }

    /**
     * Several MiB through a file and through a pipe, in a VM whose heap is far
     * smaller than the input: the tool must stream, and agree with OpenSSL.
     */
    @Test
    void sm3AndHmacStreamLargeInputsLikeOpenssl() throws Exception {
        assumeTrue(opensslHasSm3(), "no openssl command with SM3");
        byte[] big = random(rnd, (24 << 20) + 3);
        Files.write(dir.resolve("big"), big);
        byte[] key = random(rnd, 20);
        String digest = openssl("dgst", "-sm3", "-r", "big");
        String mac = openssl("mac", "-digest", "SM3", "-macopt", "hexkey:" + hex(key), "-in", "big", "HMAC");
        assertEquals(hex(sm3(big, big.length)), digest, "openssl against Bouncy Castle");

        assertEquals(digest + "  big\n", zenthalPiped("12m", new byte[0], "sm3", "big").expect(0, "sm3 file").out());
        assertEquals(digest + "  -\n", zenthalPiped("12m", big, "sm3").expect(0, "sm3 pipe").out());
        assertEquals(mac + "  big\n", zenthalPiped("12m", new byte[0], "hmac", "--key", hex(key), "big")
                .expect(0, "hmac file").out());
        assertEquals(mac + "  -\n", zenthalPiped("12m", big, "hmac", "--key", hex(key), "-")
                .expect(0, "hmac pipe").out());
    }

    @Test
    void hmacMatchesOpensslAndReportsUnreadableFiles() throws Exception {
        byte[] key = random(rnd, 100);
        byte[] msg = random(rnd, 1000);
        Files.write(dir.resolve("msg"), msg);
        Result r = zenthal(msg, "hmac", "--key", hex(key), "msg", "missing", "-").expect(ZenthalCli.EXIT_FAILED,
                "hmac with a missing file");
        String expected = hex(hmacSm3(key, msg));
        assertEquals(expected + "  msg\n" + expected + "  -\n", r.out());
        assertTrue(r.stderr.contains("zenthal hmac: missing: no such file"), r.stderr);

        assumeTrue(opensslHasSm3(), "no openssl command with SM3");
        assertEquals(openssl("mac", "-digest", "SM3", "-macopt", "hexkey:" + hex(key), "-in", "msg", "HMAC"),
                expected);
        // An empty key is a key like any other.
        assertEquals(openssl("mac", "-digest", "SM3", "-macopt", "hexkey:", "-in", "msg", "HMAC") + "  msg\n",
                zenthal("hmac", "--key", "", "msg").expect(0, "hmac with an empty key").out());
    }

    @Test
    void sm3OnJdk25PrintsOnlyTheDigest() throws Exception {
        // JDK 24 and later warn on stderr about native access that nobody
        // granted; the jar's manifest grants it. The runner names a JDK 25
        // java when the machine has one.
        String java25 = System.getProperty("zenthal.test.jdk25", "");
        assumeTrue(!java25.isEmpty(), "no JDK 25 named by -Dzenthal.test.jdk25");
        byte[] data = random(rnd, 100);
        Files.write(dir.resolve("data"), data);
        Result r = zenthalOn(List.of(java25), new byte[0], "sm3", "data").expect(0, "sm3 on JDK 25");
        assertEquals("", r.stderr, "stderr on JDK 25");
        assertEquals(hex(sm3(data, data.length)) + "  data\n", r.out());
    }

    @Test
    void sm3ReportsUnreadableFilesAndGoesOn() throws Exception {
        Files.write(dir.resolve("good"), "abc".getBytes(StandardCharsets.US_ASCII));
        Files.createDirectory(dir.resolve("folder"));
        Result r = zenthal("sm3", "missing", "good", "folder").expect(ZenthalCli.EXIT_FAILED, "sm3 with a missing file");
        assertEquals(hex(sm3("abc".getBytes(StandardCharsets.US_ASCII), 3)) + "  good\n", r.out());
        assertTrue(r.stderr.contains("missing: no such file"), r.stderr);
        assertTrue(r.stderr.contains("folder: is a directory"), r.stderr);
    }

    @Test
    void kdfMatchesBouncyCastle() throws Exception {
        byte[] z = random(rnd, 37);
        for (int length : new int[] {0, 33, 100}) {
            Result r = zenthal("kdf", "--z", hex(z), "--length", Integer.toString(length)).expect(0, "kdf " + length);
            assertEquals(hex(kdf(z, z.length, length)) + "\n", r.out(), "seed " + SEED + ", length " + length);
        }
        // The --name=value form, upper-case hex and an empty Z.
        assertEquals(hex(kdf(z, z.length, 16)) + "\n",
                zenthal("kdf", "--length=16", "--z=" + hex(z).toUpperCase()).expect(0, "kdf with =").out());
        assertEquals(hex(kdf(new byte[0], 0, 20)) + "\n", zenthal("kdf", "--z", "", "--length", "20")
                .expect(0, "kdf with an empty z").out());
    }

    @Test
    void sealAndOpenThroughFilesAndStandardStreams() throws Exception {
        byte[] key = random(rnd, 16), macKey = random(rnd, 16), iv = random(rnd, 16);
        String[] keys = {"--key", hex(key), "--mac-key", hex(macKey), "--iv", hex(iv)};
        byte[] plain = random(rnd, 1000);
        byte[] expected = NativeTestSupport.seal(key, macKey, iv, plain);

        Result sealed = zenthal(plain, with("seal", keys)).expect(0, "seal stdin to stdout");
        assertArrayEquals(expected, sealed.stdout, "seed " + SEED);

        Files.write(dir.resolve("envelope"), expected);
        zenthal(with("open", keys, "--in", "envelope", "--out", "plain")).expect(0, "open file to file");
        assertArrayEquals(plain, Files.readAllBytes(dir.resolve("plain")));

        Files.write(dir.resolve("empty"), new byte[0]);
        zenthal(with("seal", keys, "--in", "empty", "--out", "sealed-empty")).expect(0, "seal an empty file");
        byte[] sealedEmpty = Files.readAllBytes(dir.resolve("sealed-empty"));
        assertArrayEquals(NativeTestSupport.seal(key, macKey, iv, new byte[0]), sealedEmpty);
        Result opened = zenthal(sealedEmpty, with("open", keys, "--in", "-")).expect(0, "open stdin");
        assertArrayEquals(new byte[0], opened.stdout);
    }

    @Test
    void openRejectsATamperedEnvelopeAndWritesNothing() throws Exception {
        byte[] key = random(rnd, 16), macKey = random(rnd, 16), iv = random(rnd, 16);
        String[] keys = {"--key", hex(key), "--mac-key", hex(macKey), "--iv", hex(iv)};
        byte[] envelope = NativeTestSupport.seal(key, macKey, iv, random(rnd, 50));
        envelope[envelope.length - 1] ^= 0x40;
        Files.write(dir.resolve("tampered"), envelope);

        Result r = zenthal(with("open", keys, "--in", "tampered", "--out", "plain"))
                .expect(ZenthalCli.EXIT_FAILED, "open a tampered envelope");
        assertTrue(r.stderr.contains("envelope rejected"), r.stderr);
        assertFalse(Files.exists(dir.resolve("plain")), "output file written for a rejected envelope");

        r = zenthal(Arrays.copyOf(envelope, 40), with("open", keys)).expect(ZenthalCli.EXIT_FAILED, "open 40 bytes");
        assertEquals(0, r.stdout.length, "plaintext written for a rejected envelope");

        r = zenthal(with("seal", keys, "--in", "no-such-file")).expect(ZenthalCli.EXIT_FAILED, "seal a missing file");
        assertTrue(r.stderr.contains("no-such-file: no such file"), r.stderr);
        r = zenthal(with("seal", keys, "--out", "no-such-dir/envelope")).expect(ZenthalCli.EXIT_FAILED,
                "seal into a missing directory");
        assertTrue(r.stderr.contains("no-such-dir"), r.stderr);
    }

    /**
     * Every secret from a file, or from standard input, as 'zenthal random'
     * writes it (whitespace around the hex ignored), giving what the hex
     * options give; the two forms of one secret, or two readers of standard
     * input, are usage errors.
     */
    @Test
    void secretsComeFromFilesOrStandardInput() throws Exception {
        byte[] key = random(rnd, 16), macKey = random(rnd, 16), iv = random(rnd, 16), z = random(rnd, 37);
        byte[] hmacKey = random(rnd, 70);
        Files.writeString(dir.resolve("key"), hex(key) + "\n");
        Files.writeString(dir.resolve("mac-key"), " \t" + hex(macKey).toUpperCase() + "\r\n\n");
        Files.writeString(dir.resolve("iv"), hex(iv));
        Files.writeString(dir.resolve("z"), hex(z) + "\n");
        Files.writeString(dir.resolve("hmac-key"), hex(hmacKey) + "\n");
        Files.writeString(dir.resolve("empty"), "\n");
        byte[] plain = random(rnd, 100);
        Files.write(dir.resolve("plain"), plain);
        byte[] envelope = NativeTestSupport.seal(key, macKey, iv, plain);
        Files.write(dir.resolve("envelope"), envelope);
        String[] files = {"--key-file", "key", "--mac-key-file", "mac-key", "--iv-file", "iv"};

        assertArrayEquals(envelope, zenthal(plain, with("seal", files)).expect(0, "seal with key files").stdout);
        assertArrayEquals(envelope, zenthal(with("seal", new String[] {"--key-file", "key", "--mac-key",
                hex(macKey), "--iv=" + hex(iv)}, "--in", "plain")).expect(0, "seal, files and hex").stdout);
        byte[] ivLine = (hex(iv) + "\n").getBytes(StandardCharsets.US_ASCII);
        assertArrayEquals(plain, zenthal(ivLine, with("open", new String[] {"--key-file", "key", "--mac-key-file",
                "mac-key", "--iv-file", "-"}, "--in", "envelope")).expect(0, "open, IV on stdin").stdout);

        Files.write(dir.resolve("msg"), plain);
        byte[] hmacLine = (hex(hmacKey) + "\n").getBytes(StandardCharsets.US_ASCII);
        String mac = hex(hmacSm3(hmacKey, plain));
        assertEquals(mac + "  msg\n", zenthal("hmac", "--key-file", "hmac-key", "msg").expect(0, "hmac").out());
        assertEquals(mac + "  msg\n", zenthal(hmacLine, "hmac", "--key-file", "-", "msg").expect(0, "hmac -").out());
        assertEquals(hex(hmacSm3(new byte[0], plain)) + "  msg\n",
                zenthal("hmac", "--key-file", "empty", "msg").expect(0, "hmac, empty key file").out());
        assertEquals(hex(kdf(z, z.length, 20)) + "\n",
                zenthal("kdf", "--z-file", "z", "--length", "20").expect(0, "kdf --z-file").out());
        assertEquals(hex(kdf(z, z.length, 20)) + "\n", zenthal((hex(z) + "\n").getBytes(StandardCharsets.US_ASCII),
                "kdf", "--z-file=-", "--length", "20").expect(0, "kdf --z-file=-").out());

        Files.writeString(dir.resolve("odd"), hex(key).substring(1));
        Files.writeString(dir.resolve("inner-space"), hex(key).substring(0, 8) + " " + hex(key).substring(8));
        Files.writeString(dir.resolve("short"), hex(key).substring(2));
        usageError("give --key or --key-file, not both", with("seal", files, "--key", hex(key)));
        usageError("--key-file odd does not hold hex", with("seal", new String[] {"--key-file", "odd",
                "--mac-key-file", "mac-key", "--iv-file", "iv"}, "--in", "plain"));
        usageError("--iv-file inner-space does not hold hex", with("seal", new String[] {"--key-file", "key",
                "--mac-key-file", "mac-key", "--iv-file", "inner-space"}, "--in", "plain"));
        usageError("--mac-key-file must be 16 bytes (32 hex digits), not 15", with("open", new String[] {
                "--key-file", "key", "--mac-key-file", "short", "--iv-file", "iv"}, "--in", "envelope"));
        usageError("standard input can be read only once", with("seal", new String[] {"--key-file", "key",
                "--mac-key-file", "mac-key", "--iv-file", "-"}));
        usageError("standard input can be read only once", with("open", new String[] {"--key-file", "-",
                "--mac-key-file", "-", "--iv-file", "iv"}, "--in", "envelope"));
        usageError("standard input can be read only once", "hmac", "--key-file", "-");
        usageError("missing --z (or --z-file)", "kdf", "--length", "5");
        Result r = zenthal("hmac", "--key-file", "no-key", "msg").expect(ZenthalCli.EXIT_FAILED, "missing key file");
        assertTrue(r.stderr.contains("no-key: no such file"), r.stderr);
        assertEquals("", r.out());

        String help = zenthal("seal", "--help").expect(0, "seal --help").out();
        for (String option : new String[] {"--key-file", "--mac-key-file", "--iv-file"}) {
            assertTrue(help.contains(option), option + " missing from seal --help");
        }
        assertTrue(help.contains("fresh IV for every"), "seal --help says nothing on the IV");
        assertTrue(zenthal("hmac", "--help").out().contains("--key-file"), "hmac --help");
        assertTrue(zenthal("kdf", "--help").out().contains("--z-file"), "kdf --help");
    }

    /**
     * A file written by seal or open is replaced only when complete: a write
     * cut short (here by the file size limit) leaves the old file and no
     * temporary one, and exits 1. Plaintext is readable by its owner only,
     * whatever the umask and the permissions of the file it replaces.
     */
    @Test
    void outputFilesAreReplacedWholeAndPlaintextIsPrivate() throws Exception {
        byte[] key = random(rnd, 16), macKey = random(rnd, 16), iv = random(rnd, 16);
        String[] keys = {"--key", hex(key), "--mac-key", hex(macKey), "--iv", hex(iv)};
        Path out = Files.createDirectory(dir.resolve("out"));
        byte[] plain = random(rnd, 300);
        Files.write(dir.resolve("envelope"), NativeTestSupport.seal(key, macKey, iv, plain));

        boolean posix = Files.getFileStore(out).supportsFileAttributeView("posix");
        Path opened = out.resolve("plain");
        Files.writeString(opened, "old content, world-readable");
        if (posix) Files.setPosixFilePermissions(opened, PosixFilePermissions.fromString("rw-rw-rw-"));
        zenthal(with("open", keys, "--in", "envelope", "--out", "out/plain")).expect(0, "open over a file");
        assertArrayEquals(plain, Files.readAllBytes(opened));
        Path fresh = out.resolve("fresh");
        zenthal(with("open", keys, "--in", "envelope", "--out", "out/fresh")).expect(0, "open to a new file");
        assertArrayEquals(plain, Files.readAllBytes(fresh));
        if (posix) {
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(opened)));
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(fresh)));
        }
        assertEquals(Set.of("plain", "fresh"), names(out));

        // 4 MiB sealed under a 2 MiB limit on the size of files the tool may write.
        byte[] big = random(rnd, 4 << 20);
        Files.write(dir.resolve("big"), big);
        Path sealed = out.resolve("sealed");
        Files.writeString(sealed, "old envelope");
        List<String> limited = new ArrayList<>(List.of("sh", "-c", "ulimit -f 4096 && exec \"$@\"", "sh"));
        limited.addAll(java());
        Result r = zenthalTo(limited, null, new byte[0], with("seal", keys, "--in", "big", "--out", "out/sealed"))
                .expect(ZenthalCli.EXIT_FAILED, "seal beyond the file size limit");
        assertTrue(r.stderr.contains("out/sealed"), r.stderr);
        assertEquals("old envelope", Files.readString(sealed), "target changed by a failed write");
        assertEquals(Set.of("plain", "fresh", "sealed"), names(out), "temporary file left behind");
        zenthal(with("seal", keys, "--in", "big", "--out", "out/sealed")).expect(0, "seal without the limit");
        assertArrayEquals(NativeTestSupport.seal(key, macKey, iv, big), Files.readAllBytes(sealed));
        assertEquals(Set.of("plain", "fresh", "sealed"), names(out));
    }

    private static Set<String> names(Path folder) throws IOException {
        try (var entries = Files.list(folder)) {
            return entries.map(p -> p.getFileName().toString()).collect(java.util.stream.Collectors.toSet());
        }
    }

    /** Results that cannot be written (a full disk, a closed pipe) are a failure, not a success. */
    @Test
    void unwritableStandardOutputFails() throws Exception {
        Files.write(dir.resolve("data"), random(rnd, 1000));
        String k = "00112233445566778899aabbccddeeff";
        String[][] commands = {
            {"sm3", "data"},
            {"hmac", "--key", k, "data"},
            {"kdf", "--z", k, "--length", "32"},
            {"seal", "--key", k, "--mac-key", k.substring(2) + "00", "--iv", k, "--in", "data"},
        };
        ProcessBuilder.Redirect full = ProcessBuilder.Redirect.to(new File("/dev/full"));
        for (String[] args : commands) {
            String what = String.join(" ", args);
            Result r = zenthalTo(java(), full, new byte[0], args).expect(ZenthalCli.EXIT_FAILED, what + " > /dev/full");
            assertTrue(r.stderr.contains("cannot write to standard output"), what + ": " + r.stderr);
        }
        List<String> many = new ArrayList<>(List.of("sm3"));
        for (int i = 0; i < 200; i++) many.add("data");
        Result r = zenthalTo(java(), ProcessBuilder.Redirect.PIPE, new byte[0], many.toArray(new String[0]))
                .expect(ZenthalCli.EXIT_FAILED, "sm3 into a closed pipe");
        assertTrue(r.stderr.contains("cannot write to standard output"), r.stderr);
    }

    private static String[] with(String command, String[] keys, String... more) {
        List<String> all = new ArrayList<>(List.of(command));
        all.addAll(Arrays.asList(keys));
        all.addAll(Arrays.asList(more));
        return all.toArray(new String[0]);
    }

    @Test
    void badInputIsAUsageError() throws Exception {
        String k = "00112233445566778899aabbccddeeff";
        usageError("unknown command 'hash'", "hash");
        usageError("--key is not hex", "seal", "--key", "0011zz", "--mac-key", k, "--iv", k);
        usageError("--iv is not hex", "open", "--key", k, "--mac-key", k, "--iv", k + "0");
        usageError("--mac-key must be 16 bytes (32 hex digits), not 15", "seal", "--key", k, "--mac-key",
                k.substring(2), "--iv", k);
        usageError("missing --iv", "open", "--key", k, "--mac-key", k);
        usageError("unknown option --keys", "seal", "--keys", k);
        usageError("--length must be a whole number", "kdf", "--z", "00", "--length", "-1");
        usageError("--length needs a value", "kdf", "--z", "00", "--length");
        usageError("N must be a whole number", "random", "lots");
        usageError("unexpected argument 'now'", "info", "now");
        usageError("missing --key", "hmac", "file");
        usageError("--key is not hex", "hmac", "--key", "0g");

        Result r = zenthal().expect(ZenthalCli.EXIT_USAGE, "no command");
        assertTrue(r.stderr.startsWith("usage: zenthal"), r.stderr);
    }

    /** The exit status of {@code openssl} with the arguments, its output discarded. */
    private int opensslStatus(String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of("openssl"));
        command.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true).start();
        p.getInputStream().readAllBytes();
        return p.waitFor();
    }

    /**
     * A key pair made by the tool signs and verifies through files and the
     * standard streams; the private key file is its owner's only; the public
     * key is the private key's; another message or ID is 'invalid', exit 1.
     */
    @Test
    void sm2KeysSignAndVerifyThroughFilesAndStreams() throws Exception {
        byte[] msg = random(rnd, 3000);
        Files.write(dir.resolve("msg"), msg);
        zenthal("sm2", "keygen", "--out", "key.pem", "--pub-out", "pub.pem").expect(0, "keygen");
        assertEquals(PosixFilePermissions.fromString("rw-------"), Files.getPosixFilePermissions(dir.resolve("key.pem")));
        assertTrue(Files.readString(dir.resolve("key.pem")).startsWith("-----BEGIN PRIVATE KEY-----\n"));
        assertArrayEquals(Files.readAllBytes(dir.resolve("pub.pem")),
                zenthal("sm2", "pub", "--key", "key.pem").expect(0, "pub").stdout, "pub of the private key");

        byte[] sig = zenthal(msg, "sm2", "sign", "--key", "key.pem").expect(0, "sign stdin").stdout;
        Files.write(dir.resolve("sig"), sig);
        assertEquals("valid\n", zenthal("sm2", "verify", "--pub", "pub.pem", "--sig", "sig", "--in", "msg")
                .expect(0, "verify").out());
        assertEquals("valid\n", zenthal(msg, "sm2", "verify", "--key", "key.pem", "--sig", "sig").expect(0, "verify --key")
                .out());
        zenthal("sm2", "sign", "--key", "key.pem", "--id", "alice", "--in", "msg", "--out", "sig-alice").expect(0, "sign --id");
        assertEquals("valid\n", zenthal("sm2", "verify", "--pub", "pub.pem", "--sig", "sig-alice", "--id", "alice",
                "--in", "msg").expect(0, "verify --id").out());

        msg[0] ^= 1;
        Result r = zenthal(msg, "sm2", "verify", "--pub", "pub.pem", "--sig", "sig").expect(ZenthalCli.EXIT_FAILED, "other msg");
        assertEquals("invalid\n", r.out());
        zenthal("sm2", "verify", "--pub", "pub.pem", "--sig", "sig-alice", "--in", "msg")
                .expect(ZenthalCli.EXIT_FAILED, "the default ID for alice's signature");
        Files.write(dir.resolve("trailing"), NativeTestSupport.concat(sig, new byte[1]));
        r = zenthal(msg, "sm2", "verify", "--pub", "pub.pem", "--sig", "trailing").expect(ZenthalCli.EXIT_FAILED, "trailing");
        assertEquals(1, r.out().lines().count(), r.out());
        assertTrue(r.out().startsWith("invalid: "), r.out());
        usageError("give --pub or --key", "sm2", "verify", "--pub", "pub.pem", "--key", "key.pem", "--sig", "sig");
        usageError("unknown command 'frobnicate'", "sm2", "frobnicate");
    }

    /**
     * The tool and the openssl command read each other's keys and
     * signatures, with the default ID given to OpenSSL explicitly; without
     * it, OpenSSL hashes an empty ID and the signatures do not match.
     */
    @Test
    void sm2InteroperatesWithOpenssl() throws Exception {
        assumeTrue(opensslHasSm3() && opensslStatus("genpkey", "-algorithm", "SM2", "-out", "okey.pem") == 0,
                "no openssl command with SM2");
        Files.write(dir.resolve("msg"), random(rnd, 500));
        String distid = "distid:" + com.tarvik.lumora.Quorvex.zenthal.Sm2SignerId.DEFAULT_ID;
        assertEquals(0, opensslStatus("pkey", "-in", "okey.pem", "-pubout", "-out", "opub.pem"));
        assertEquals(0, opensslStatus("ec", "-in", "okey.pem", "-out", "osec1.pem"));
        assertTrue(Files.readString(dir.resolve("osec1.pem")).startsWith("-----BEGIN SM2 PRIVATE KEY-----"));

        // Ours with OpenSSL's keys (PKCS#8 and SEC1), checked by OpenSSL.
        for (String key : new String[] {"okey.pem", "osec1.pem"}) {
            zenthal("sm2", "sign", "--key", key, "--in", "msg", "--out", "sig").expect(0, "sign with " + key);
            assertEquals(0, opensslStatus("pkeyutl", "-verify", "-pubin", "-inkey", "opub.pem", "-rawin", "-digest", "sm3",
                    "-pkeyopt", distid, "-in", "msg", "-sigfile", "sig"), "openssl pkeyutl -verify, key " + key);
            assertEquals(0, opensslStatus("dgst", "-sm3", "-verify", "opub.pem", "-sigopt", distid, "-signature", "sig",
                    "msg"), "openssl dgst -verify, key " + key);
        }
        assertNotEqualStatus(0, opensslStatus("dgst", "-sm3", "-verify", "opub.pem", "-signature", "sig", "msg"));
        assertArrayEquals(Files.readAllBytes(dir.resolve("opub.pem")),
                zenthal("sm2", "pub", "--key", "osec1.pem").expect(0, "pub of SEC1").stdout);

        // OpenSSL with our keys, checked by us.
        zenthal("sm2", "keygen", "--out", "key.pem", "--pub-out", "pub.pem").expect(0, "keygen");
        assertEquals(0, opensslStatus("pkeyutl", "-sign", "-inkey", "key.pem", "-rawin", "-digest", "sm3", "-pkeyopt",
                distid, "-in", "msg", "-out", "osig"));
        assertEquals(0, opensslStatus("dgst", "-sm3", "-sign", "key.pem", "-sigopt", distid, "-out", "osig2", "msg"));
        for (String s : new String[] {"osig", "osig2"}) {
            assertEquals("valid\n", zenthal("sm2", "verify", "--pub", "pub.pem", "--sig", s, "--in", "msg")
                    .expect(0, "verify openssl's " + s).out());
        }
        assertEquals(0, opensslStatus("pkeyutl", "-verify", "-pubin", "-inkey", "pub.pem", "-rawin", "-digest", "sm3",
                "-pkeyopt", distid, "-in", "msg", "-sigfile", "osig"), "openssl reads our public key");
    }

    /**
     * Encryption each way with the openssl command on each side's keys, in
     * its DER; the raw forms back through the tool; a plaintext file its
     * owner's only; a changed ciphertext, another key or an empty message
     * exit 1 with one line and write nothing.
     */
    @Test
    void sm2EncryptsAndDecryptsWithOpenssl() throws Exception {
        assumeTrue(opensslStatus("genpkey", "-algorithm", "SM2", "-out", "okey.pem") == 0, "no openssl command with SM2");
        assertEquals(0, opensslStatus("pkey", "-in", "okey.pem", "-pubout", "-out", "opub.pem"));
        zenthal("sm2", "keygen", "--out", "key.pem", "--pub-out", "pub.pem").expect(0, "keygen");
        for (int n : new int[] {1, 33, 1000}) {
            byte[] msg = random(rnd, n);
            Files.write(dir.resolve("msg"), msg);
            zenthal("sm2", "encrypt", "--pub", "opub.pem", "--in", "msg", "--out", "ct").expect(0, "encrypt " + n);
            assertEquals(0, opensslStatus("pkeyutl", "-decrypt", "-inkey", "okey.pem", "-in", "ct", "-out", "back"));
            assertArrayEquals(msg, Files.readAllBytes(dir.resolve("back")), "openssl decrypts ours, " + n + " bytes");
            assertEquals(0, opensslStatus("pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", "-in", "msg", "-out", "oct"));
            zenthal("sm2", "decrypt", "--key", "key.pem", "--in", "oct", "--out", "plain").expect(0, "decrypt " + n);
            assertArrayEquals(msg, Files.readAllBytes(dir.resolve("plain")), "we decrypt openssl's, " + n + " bytes");
            assertEquals(PosixFilePermissions.fromString("rw-------"), Files.getPosixFilePermissions(dir.resolve("plain")));
            for (String form : new String[] {"c1c3c2", "c1c2c3"}) {
                byte[] raw = zenthal(msg, "sm2", "encrypt", "--pub", "pub.pem", "--format", form).expect(0, form).stdout;
                assertEquals(n + 97, raw.length);
                assertArrayEquals(msg, zenthal(raw, "sm2", "decrypt", "--key", "key.pem", "--format", form)
                        .expect(0, form).stdout, form);
            }
        }
        byte[] ct = Files.readAllBytes(dir.resolve("oct"));
        ct[ct.length - 1] ^= 1;
        Files.write(dir.resolve("bad"), ct);
        for (String[] args : new String[][] {{"--key", "key.pem", "--in", "bad"}, {"--key", "okey.pem", "--in", "oct"}}) {
            Result r = zenthal(concat(new String[] {"sm2", "decrypt", "--out", "never"}, args))
                    .expect(ZenthalCli.EXIT_FAILED, String.join(" ", args));
            assertEquals(1, r.stderr.lines().count(), r.stderr);
            assertFalse(Files.exists(dir.resolve("never")), "a plaintext was written");
        }
        Result empty = zenthal(new byte[0], "sm2", "encrypt", "--pub", "pub.pem").expect(ZenthalCli.EXIT_FAILED, "empty");
        assertTrue(empty.stderr.contains("empty message"), empty.stderr);
        usageError("--format is der, c1c3c2 or c1c2c3", "sm2", "encrypt", "--pub", "pub.pem", "--format", "pem");
    }

    private static String[] concat(String[] a, String[] b) {
        String[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    private static void assertNotEqualStatus(int unexpected, int status) {
        assertFalse(unexpected == status, "openssl verified against the empty ID");
    }

    @Test
    void helpInfoAndRandomFollowTheBuildAndTheProcessor() throws Exception {
        Result help = zenthal("--help").expect(0, "--help");
        for (String command : new String[] {"sm3", "hmac", "kdf", "seal", "open", "random", "info", "sm2 keygen",
            "sm2 pub", "sm2 sign", "sm2 verify", "sm2 encrypt", "sm2 decrypt"}) {
            assertTrue(help.out().contains("\n  " + command + " "), command + " missing from --help");
            List<String> words = new ArrayList<>(Arrays.asList(command.split(" ")));
            words.add("--help");
            Result h = zenthal(words.toArray(new String[0])).expect(0, command + " --help");
            assertTrue(h.out().startsWith("usage: zenthal " + command), h.out());
        }

        String version;
        try (JarFile j = new JarFile(jar.toFile())) {
            version = j.getManifest().getMainAttributes().getValue("Implementation-Version");
        }
        assertTrue(version != null && !version.isEmpty(), "no Implementation-Version in the manifest");
        boolean rdrand = HardwareRandom.isAvailable();
        List<String> info = zenthal("info").expect(0, "info").out().lines().toList();
        assertEquals(3, info.size(), info.toString());
        assertTrue(info.get(0).startsWith("library:         ") && info.get(0).contains("libzenthal_jni"), info.get(0));
        assertTrue(info.get(1).startsWith("RDRAND offered:  " + (rdrand ? "yes" : "no")), info.get(1));
        assertEquals("version:         " + version, info.get(2));

        if (rdrand) {
            String hexBytes = zenthal("random", "24").expect(0, "random").out();
            assertTrue(hexBytes.matches("[0-9a-f]{48}\n"), hexBytes);
            assertEquals(24, zenthal("random", "24", "--raw").expect(0, "random --raw").stdout.length);
        } else {
            Result r = zenthal("random", "24").expect(ZenthalCli.EXIT_FAILED, "random without RDRAND");
            assertTrue(r.stderr.contains("RDRAND"), r.stderr);
            assertEquals(0, r.stdout.length);
        }
        assertEquals("\n", zenthal("random", "0").expect(0, "random 0").out());
    }
}
