<?php
// A synthetic library catalogue for the side-by-side benchmark: authors,
// titles, 2-4 subject headings and 40-80-word annotations over a Zipf
// vocabulary of 50 000 Cyrillic and Latin words (about 70 index postings a
// record). The same seed gives the same catalogue on every run.
//
// Besides the records the generator keeps what a correct index must hold,
// so that every benchmark phase can check its answers:
//   - for every vocabulary word, its occurrences in titles and annotations
//     and the sum of the record numbers of those occurrences (the words of
//     authors and headings are drawn from separate sets, so a vocabulary
//     word counts the same in an index of words and in an index of fields);
//   - for every author and heading, the records that carry it.
// Words are made of syllables in upper and lower case side by side, so that
// no case mapping library is needed to know both forms.

final class SyntheticCatalogue
{
    public const VOCABULARY = 50000;
    public const AUTHORS = 3000;
    public const HEADINGS = 600;

    /** Records 1..n: ['author', 'title', 'subjects' => [...], 'annotation']. */
    public array $records = [];
    /** Vocabulary by rank (0 = most frequent): lower-case and upper-case forms. */
    public array $lower = [];
    public array $upper = [];
    /** Per vocabulary rank: occurrences in titles and annotations, and the sum of their MFNs. */
    public array $count = [];
    public array $mfnSum = [];
    /** Upper-cased author and heading terms => number of records that carry them. */
    public array $fieldTerms = [];
    /** Number of postings an index of words and fields receives. */
    public int $postings = 0;

    private array $cumulative = [];

    public function __construct(int $records, int $seed = 20261214)
    {
        mt_srand($seed);
        $seen = [];
        for ($r = 0; $r < self::VOCABULARY; $r++) {
            [$lo, $up] = $this->newWord($seen, mt_rand(1, 10) <= 7, 2, 4);
            $this->lower[] = $lo;
            $this->upper[] = $up;
        }
        $this->count = array_fill(0, self::VOCABULARY, 0);
        $this->mfnSum = array_fill(0, self::VOCABULARY, 0);

        // Zipf weights 1/rank.
        $sum = 0.0;
        for ($r = 1; $r <= self::VOCABULARY; $r++) {
            $sum += 1.0 / $r;
            $this->cumulative[] = $sum;
        }
        foreach ($this->cumulative as $i => $c) $this->cumulative[$i] = $c / $sum;

        $authors = [];
        for ($i = 0; $i < self::AUTHORS; $i++) {
            $cyr = mt_rand(1, 10) <= 7;
            [$lo, $up] = $this->newWord($seen, $cyr, 2, 3);
            $initials = $this->initial($cyr) . '. ' . $this->initial($cyr) . '.';
            $authors[] = [self::capital($lo, $up) . ' ' . $initials, $up . ' ' . $initials];
        }
        $headings = [];
        for ($i = 0; $i < self::HEADINGS; $i++) {
            $cyr = mt_rand(1, 10) <= 8;
            $parts = [];
            $n = mt_rand(1, 3);
            for ($k = 0; $k < $n; $k++) $parts[] = $this->newWord($seen, $cyr, 2, 4);
            $text = self::capital(...$parts[0]);
            $term = $parts[0][1];
            for ($k = 1; $k < $n; $k++) {
                $sep = $k === 1 && $n === 3 ? ' ' : ' -- ';
                $text .= $sep . ($sep === ' ' ? $parts[$k][0] : self::capital(...$parts[$k]));
                $term .= $sep . $parts[$k][1];
            }
            $headings[] = [$text, $term];
        }

        for ($mfn = 1; $mfn <= $records; $mfn++) {
            [$author, $authorTerm] = $authors[mt_rand(0, self::AUTHORS - 1)];
            $this->fieldTerm($authorTerm);

            $words = [];
            $n = mt_rand(2, 8);
            for ($k = 0; $k < $n; $k++) $words[] = $this->word($mfn);
            $title = self::capital($this->lower[$words[0]], $this->upper[$words[0]]);
            for ($k = 1; $k < $n; $k++) $title .= ' ' . $this->lower[$words[$k]];

            $subjects = [];
            $picked = [];
            $want = mt_rand(2, 4);
            while (count($picked) < $want) {
                $h = mt_rand(0, self::HEADINGS - 1);
                if (!in_array($h, $picked, true)) $picked[] = $h;
            }
            foreach ($picked as $h) {
                $subjects[] = $headings[$h][0];
                $this->fieldTerm($headings[$h][1]);
            }

            // Sentences of 5 to 15 words, now and then a comma.
            $n = mt_rand(40, 80);
            $annotation = '';
            $left = 0;
            for ($k = 0; $k < $n; $k++) {
                $w = $this->word($mfn);
                if ($left === 0) {
                    if ($k > 0) $annotation .= '. ';
                    $annotation .= self::capital($this->lower[$w], $this->upper[$w]);
                    $left = mt_rand(5, 15);
                } else {
                    $annotation .= (mt_rand(1, 12) === 1 ? ', ' : ' ') . $this->lower[$w];
                }
                $left--;
            }
            $annotation .= '.';

            $this->records[$mfn] = ['author' => $author, 'title' => $title, 'subjects' => $subjects,
                                    'annotation' => $annotation];
        }
    }

    /** The brief description both engines print: "Author. Title / H1; H2". */
    public static function brief(array $r): string
    {
        return $r['author'] . '. ' . $r['title'] . ' / ' . implode('; ', $r['subjects']);
    }

    /** Ranks of the $n most frequent vocabulary words that occur. */
    public function mostFrequent(int $n): array
    {
        $counts = $this->count;
        arsort($counts);
        return array_slice(array_keys(array_filter($counts)), 0, $n);
    }

    /** $n ranks drawn evenly from the vocabulary words that occur (fixed seed). */
    public function lookupSample(int $n, int $seed = 7): array
    {
        $present = array_keys(array_filter($this->count));
        mt_srand($seed);
        $out = [];
        for ($i = 0; $i < $n; $i++) $out[] = $present[mt_rand(0, count($present) - 1)];
        return $out;
    }

    /**
     * The records as tab-separated lines (MFN, author, title, headings joined
     * by "; ", annotation): how the benchmark hands the catalogue to its
     * child processes and to the Xapian program. No field holds a tab, a line
     * break or "; ".
     */
    public function writeTsv(string $path): void
    {
        $out = fopen($path, 'wb');
        foreach ($this->records as $mfn => $r) {
            fwrite($out, $mfn . "\t" . $r['author'] . "\t" . $r['title'] . "\t" . implode('; ', $r['subjects'])
                . "\t" . $r['annotation'] . "\n");
        }
        fclose($out);
    }

    /** Records 1..n as writeTsv() wrote them. */
    public static function readTsv(string $path): array
    {
        $records = [];
        $in = fopen($path, 'rb');
        while (($line = fgets($in)) !== false) {
            [$mfn, $author, $title, $subjects, $annotation] = explode("\t", rtrim($line, "\n"));
            $records[(int)$mfn] = ['author' => $author, 'title' => $title, 'subjects' => explode('; ', $subjects),
                                   'annotation' => $annotation];
        }
        fclose($in);
        return $records;
    }

    /**
     * $n Boolean queries of one to three vocabulary words (fixed seed), each
     * word drawn half the time from the 1000 most frequent and otherwise from
     * every word that occurs: ['words' => [rank, ...], 'ops' => ['and'|'or',
     * ...], 'count' => records found, 'sum' => sum of their MFNs]. Three
     * words read as (w1 op1 w2) op2 w3. The answers come from the record
     * texts, not from the counts the generator kept.
     */
    public function booleanQueries(int $n, int $seed = 11): array
    {
        $frequent = $this->mostFrequent(1000);
        $present = array_keys(array_filter($this->count));
        mt_srand($seed);
        $queries = [];
        $wanted = [];
        for ($q = 0; $q < $n; $q++) {
            $words = $ops = [];
            $terms = mt_rand(1, 3);
            for ($k = 0; $k < $terms; $k++) {
                $pool = mt_rand(0, 1) === 0 ? $frequent : $present;
                $words[] = $w = $pool[mt_rand(0, count($pool) - 1)];
                $wanted[$w] = true;
                if ($k > 0) $ops[] = mt_rand(0, 1) === 0 ? 'and' : 'or';
            }
            $queries[] = ['words' => $words, 'ops' => $ops];
        }

        // The records of each wanted word, read from the texts: a word is
        // written in lower case or with a capital letter.
        $form = [];
        foreach (array_keys($wanted) as $w) {
            $form[$this->lower[$w]] = $w;
            $form[self::capital($this->lower[$w], $this->upper[$w])] = $w;
        }
        $found = array_fill_keys(array_keys($wanted), []);
        foreach ($this->records as $mfn => $r) {
            foreach (preg_split('/[ ,.]+/', $r['title'] . ' ' . $r['annotation'], -1, PREG_SPLIT_NO_EMPTY) as $t) {
                if (isset($form[$t])) $found[$form[$t]][$mfn] = true;
            }
        }
        foreach ($queries as &$q) {
            $set = $found[$q['words'][0]];
            foreach ($q['ops'] as $k => $op) {
                $next = $found[$q['words'][$k + 1]];
                $set = $op === 'and' ? array_intersect_key($set, $next) : $set + $next;
            }
            $q['count'] = count($set);
            $q['sum'] = array_sum(array_keys($set));
        }
        return $queries;
    }

    private function word(int $mfn): int
    {
        $x = mt_rand() / mt_getrandmax();
        $lo = 0;
        $hi = self::VOCABULARY - 1;
        while ($lo < $hi) {
            $mid = ($lo + $hi) >> 1;
            if ($this->cumulative[$mid] < $x) $lo = $mid + 1; else $hi = $mid;
        }
        $this->count[$lo]++;
        $this->mfnSum[$lo] += $mfn;
        $this->postings++;
        return $lo;
    }

    private function fieldTerm(string $term): void
    {
        $this->fieldTerms[$term] = ($this->fieldTerms[$term] ?? 0) + 1;
        $this->postings++;
    }

    private const CYR_C = ['б', 'в', 'г', 'д', 'ж', 'з', 'к', 'л', 'м', 'н', 'п', 'р', 'с', 'т', 'ф', 'х', 'ц', 'ч', 'ш'];
    private const CYR_CU = ['Б', 'В', 'Г', 'Д', 'Ж', 'З', 'К', 'Л', 'М', 'Н', 'П', 'Р', 'С', 'Т', 'Ф', 'Х', 'Ц', 'Ч', 'Ш'];
    private const CYR_V = ['а', 'е', 'и', 'о', 'у', 'ы', 'э', 'ю', 'я'];
    private const CYR_VU = ['А', 'Е', 'И', 'О', 'У', 'Ы', 'Э', 'Ю', 'Я'];
    private const LAT_C = ['b', 'c', 'd', 'f', 'g', 'h', 'k', 'l', 'm', 'n', 'p', 'r', 's', 't', 'v', 'z'];
    private const LAT_V = ['a', 'e', 'i', 'o', 'u'];

    /** A word not made before: [lower, upper]. */
    private function newWord(array &$seen, bool $cyrillic, int $minSyllables, int $maxSyllables): array
    {
        do {
            $lo = $up = '';
            $n = mt_rand($minSyllables, $maxSyllables);
            for ($s = 0; $s < $n; $s++) {
                $final = mt_rand(1, 4) === 1;
                if ($cyrillic) {
                    $c = mt_rand(0, count(self::CYR_C) - 1);
                    $v = mt_rand(0, count(self::CYR_V) - 1);
                    $lo .= self::CYR_C[$c] . self::CYR_V[$v];
                    $up .= self::CYR_CU[$c] . self::CYR_VU[$v];
                    if ($final) {
                        $f = mt_rand(0, count(self::CYR_C) - 1);
                        $lo .= self::CYR_C[$f];
                        $up .= self::CYR_CU[$f];
                    }
                } else {
                    $c = self::LAT_C[mt_rand(0, count(self::LAT_C) - 1)] . self::LAT_V[mt_rand(0, count(self::LAT_V) - 1)];
                    if ($final) $c .= self::LAT_C[mt_rand(0, count(self::LAT_C) - 1)];
                    $lo .= $c;
                    $up .= strtoupper($c);
                }
            }
        } while (isset($seen[$up]));
        $seen[$up] = true;
        return [$lo, $up];
    }

    private function initial(bool $cyrillic): string
    {
        return $cyrillic ? self::CYR_CU[mt_rand(0, count(self::CYR_CU) - 1)]
                         : strtoupper(self::LAT_C[mt_rand(0, count(self::LAT_C) - 1)]);
    }

    /** The word with its first letter upper-cased (a Cyrillic letter is two bytes). */
    private static function capital(string $lower, string $upper): string
    {
        $first = ord($lower[0]) < 0x80 ? 1 : 2;
        return substr($upper, 0, $first) . substr($lower, $first);
    }
}
