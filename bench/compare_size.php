<?php
// Where the bytes of a Kavro64 database go, read from its files (an ordinary
// database, not partitioned; every integer on disk is a big-endian 32-bit
// word):
//   .mst  the control record (36 bytes), then every version of every record:
//         a 32-byte leader (MFN, length, back pointer, base, fields, version,
//         status), 12 bytes of directory a field, the field data; zeros up
//         to the next MiB after the last version
//   .xrf  12 bytes a record, zeros up to the next 32 KiB
//   .ifp  a 20-byte control record (logical end, last dictionary blocks,
//         the pre-allocation marker -2), then pieces appended one after the
//         other up to the logical end: posting segments (a 20-byte header:
//         next, total, postings held, slots; then 16-byte slots: MFN, line,
//         occurrence, word position) and the indexes of long lists (the
//         header with next = -1001, then 24-byte items); a piece a list no
//         longer reaches (an index that moved, a first segment copied) stays
//         where it was; zeros after the logical end
//   .n01, .l01  the dictionary: 2048-byte blocks (16-byte header, 12-byte
//         items, the keys), zero blocks ahead of use
// The pieces a list reaches are found from the leaf items of the dictionary.

/**
 * name => [bytes, what] rows; fails when the files do not parse, or when the
 * segments the dictionary reaches hold other than $postings postings.
 */
function kavroSizeBreakdown(string $dbDir, string $name, int $postings): array
{
    $path = "$dbDir/$name";
    $word = fn(string $b, int $at): int => unpack('l', pack('L', unpack('N', $b, $at)[1]))[1];
    // A 64-bit position from its halves: the low half at $at.
    $pos = fn(string $b, int $at, int $highAt): int => unpack('N', $b, $at)[1] | ($word($b, $highAt) << 32);
    $rows = [];

    // The master file.
    $mst = file_get_contents("$path.mst");
    $end = $pos($mst, 8, 12);
    $versions = $older = $leaders = $data = 0;
    for ($at = 36; $at < $end; $versions++) {
        $length = $word($mst, $at + 4);
        $fields = $word($mst, $at + 20);
        if ($length < 32 + 12 * $fields || $at + $length > $end) fail("$name.mst: no record version at $at");
        if ($word($mst, $at + 24) > 1) $older++;
        $leaders += 32 + 12 * $fields;
        $data += $length - 32 - 12 * $fields;
        $at += $length;
    }
    $rows['mst'] = [strlen($mst), sprintf('%d record versions (%d of them older ones kept): leaders and directories '
        . '%.1f MB, field data %.1f MB; zeros after the last %.1f MB', $versions, $older, $leaders / 1e6, $data / 1e6,
        (strlen($mst) - $end) / 1e6)];
    unset($mst);
    $rows['xrf'] = [filesize("$path.xrf"), '12 bytes a record and zeros to the next 32 KiB'];

    // The posting file: every piece, then the ones the dictionary reaches.
    $ifp = file_get_contents("$path.ifp");
    if ($word($ifp, 16) !== -2) fail("$name.ifp is not pre-allocated");
    $logical = $pos($ifp, 0, 4);
    $lastNode = $word($ifp, 8);
    $lastLeaf = $word($ifp, 12);
    $pieces = [];
    for ($at = 20; $at < $logical;) {
        $next = $word($ifp, $at + 4);
        $slots = $word($ifp, $at + 16);
        $size = 20 + $slots * ($next === -1001 ? 24 : 16);
        if ($slots < 1 || $at + $size > $logical) fail("$name.ifp: no segment at $at");
        $pieces[$at] = $size;
        $at += $size;
    }
    $reached = [];
    $l01 = file_get_contents("$path.l01");
    $terms = 0;
    for ($block = 1; $block <= $lastLeaf; $block++) {
        $base = ($block - 1) * 2048;
        $items = unpack('n', $l01, $base + 12)[1];
        for ($i = 0; $i < $items; $i++) {
            $item = $base + 16 + 12 * $i;
            $first = $pos($l01, $item + 4, $item + 8);
            $terms++;
            $chain = [$first];
            if ($word($ifp, $first + 4) === -1001) {
                $reached[$first] = true;
                $chain = [];
                for ($k = 0, $n = $word($ifp, $first + 12); $k < $n; $k++) {
                    $it = $first + 20 + 24 * $k + 16;
                    $chain[] = $pos($ifp, $it, $it + 4);
                }
            }
            foreach ($chain as $s) {
                while ($s > 0 && !isset($reached[$s])) {
                    if (!isset($pieces[$s])) fail("$name.ifp: a list reaches $s, which starts no segment");
                    $reached[$s] = true;
                    $s = $word($ifp, $s + 4) === -1 ? 0 : $pos($ifp, $s, $s + 4);
                }
            }
        }
    }
    $headers = $used = $empty = $indexes = $abandoned = 0;
    foreach ($pieces as $at => $size) {
        if (!isset($reached[$at])) {
            $abandoned += $size;
        } elseif ($word($ifp, $at + 4) === -1001) {
            $indexes += $size;
        } else {
            $held = $word($ifp, $at + 12);
            $headers += 20;
            $used += 16 * $held;
            $empty += $size - 20 - 16 * $held;
        }
    }
    if ($used !== 16 * $postings) fail("$name.ifp: the lists hold " . $used / 16 . " postings, expected $postings");
    $rows['ifp'] = [strlen($ifp), sprintf('%d terms, %d segments: postings %.1f MB (16 bytes each: MFN, line, '
        . 'occurrence, word position), empty slots %.1f MB, segment headers %.1f MB, long-list indexes %.1f MB, '
        . 'pieces no list reaches %.1f MB, zeros after the logical end %.1f MB', $terms, count($reached), $used / 1e6,
        $empty / 1e6, $headers / 1e6, $indexes / 1e6, $abandoned / 1e6, (strlen($ifp) - $logical) / 1e6)];
    $dictionary = filesize("$path.n01") + strlen($l01);
    $rows['n01+l01'] = [$dictionary, sprintf('dictionary: %d leaf and %d node blocks of 2048 bytes in use (%.1f MB), '
        . 'zero blocks ahead of use %.1f MB', $lastLeaf, $lastNode, ($lastLeaf + $lastNode) * 2048 / 1e6,
        ($dictionary - ($lastLeaf + $lastNode) * 2048) / 1e6)];
    $other = 0;
    foreach (scandir($dbDir) as $f) {
        if (is_file("$dbDir/$f") && !in_array(pathinfo($f, PATHINFO_EXTENSION), ['mst', 'xrf', 'ifp', 'n01', 'l01'])) {
            $other += filesize("$dbDir/$f");
        }
    }
    $rows['other'] = [$other, 'the journal of the inverted file, parameter and table files'];
    return $rows;
}
