#!/usr/bin/env python3
"""Error rates of transcripts against reference texts.

English is scored in words (WER) after the usual normalisation: case,
punctuation, hyphens, contractions, titles, and numbers in one form (spoken
number words, digits, ordinals, times, money and percentages all become
digits: "two hundred fifty thousand dollars" and "$250,000" both read
"250000 dollars", "fourteenth" and "14th" both "14th").

Korean is scored in characters (CER) after NFC, with spaces and punctuation
removed. Number words before a counter are turned into digits ("삼월 십오일" and
"3월 15일" both read "3월15일", "두 시" reads "2시", "천이백만 원" "1200만원",
"퍼센트" "%"); what that misses (numbers the model spells otherwise) is a floor
of the figure.

The brand is one token in both languages: the reference writes TOVI, and only
TOVI (any case) matches it; "토비" is two Korean characters that do not.

A text in which both languages occur (a mixed session) is split word by word
by script: words with Hangul are Korean, the rest English; a word of digits or
symbols alone takes the language of the word before it (the next one at the
start). Edits are charged to the language of the reference token (insertions
to the inserted token's), so a mixed session gets a WER for its English and a
CER for its Korean from one alignment.

Corpus figures: the sum of edits over the sum of reference lengths.

As a program:
  score.py REF HYP                  one pair of texts, prints the figures
  score.py --json                   reads {"utterances": [{"text", "lang"}, ...],
                                    "hypothesis": TEXT} on stdin and prints
                                    {"en": {"edits", "length"}, "ko": {...}}
  score.py --self-test              the normalisation's own cases
"""
import re
import sys
import unicodedata

BRAND = "TOVI"
BRAND_TOKEN = "\u0001brand"

# ---------------------------------------------------------------- English

_UNITS = {
    "zero": 0, "oh": 0, "one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6,
    "seven": 7, "eight": 8, "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "thirteen": 13,
    "fourteen": 14, "fifteen": 15, "sixteen": 16, "seventeen": 17, "eighteen": 18, "nineteen": 19,
}
_TENS = {"twenty": 20, "thirty": 30, "forty": 40, "fifty": 50, "sixty": 60, "seventy": 70,
         "eighty": 80, "ninety": 90}
_SCALES = {"hundred": 100, "thousand": 1000, "million": 1000000, "billion": 1000000000}
_ORDINALS = {
    "first": 1, "second": 2, "third": 3, "fourth": 4, "fifth": 5, "sixth": 6, "seventh": 7,
    "eighth": 8, "ninth": 9, "tenth": 10, "eleventh": 11, "twelfth": 12, "thirteenth": 13,
    "fourteenth": 14, "fifteenth": 15, "sixteenth": 16, "seventeenth": 17, "eighteenth": 18,
    "nineteenth": 19, "twentieth": 20, "thirtieth": 30, "fortieth": 40, "fiftieth": 50,
    "sixtieth": 60, "seventieth": 70, "eightieth": 80, "ninetieth": 90, "hundredth": 100,
    "thousandth": 1000,
}
_CONTRACTIONS = {
    "let's": "let us", "won't": "will not", "can't": "can not", "cannot": "can not",
    "shan't": "shall not", "ain't": "is not", "it's": "it is", "that's": "that is",
    "what's": "what is", "there's": "there is", "here's": "here is", "he's": "he is",
    "she's": "she is", "where's": "where is", "who's": "who is", "how's": "how is",
    "i'm": "i am", "o'clock": "oclock", "y'all": "you all",
}
_SUFFIXES = [("n't", " not"), ("'re", " are"), ("'ll", " will"), ("'ve", " have"), ("'d", " would")]
_TITLES = {"dr": "doctor", "mr": "mister", "mrs": "missus", "ms": "miss", "st": "saint",
           "ok": "okay", "emails": "e mails", "email": "e mail"}


def _ordinal_suffix(n):
    if 10 <= n % 100 <= 20:
        return "th"
    return {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")


def _is_number_word(w):
    return w in _UNITS or w in _TENS or w in _SCALES or w in _ORDINALS


def _parse_number(words, i):
    """Reads a spoken number from words[i:]; returns (text, next index) or None.

    Handles "two hundred fifty thousand", "twelve hundred", "forty nine",
    "three hundred and twelve", years said in pairs ("twenty twenty three"),
    digit runs ("five five five") and ordinals ("thirty first")."""
    if i >= len(words) or not _is_number_word(words[i]) or words[i] == "oh":
        return None
    total = 0      # completed thousands groups
    group = 0      # the group being read (below a thousand, or scaled by hundred)
    j = i
    seen = False
    ordinal = False
    pairs = []     # a year said in pairs: "twenty" "twenty three"
    digits = []    # a run of single digits
    last_kind = None
    while j < len(words):
        w = words[j]
        if w == "and" and seen and last_kind == "scale" and j + 1 < len(words) and (
                words[j + 1] in _UNITS or words[j + 1] in _TENS or words[j + 1] in _ORDINALS):
            j += 1
            continue
        if w in _ORDINALS:
            v = _ORDINALS[w]
            if v >= 100:
                group = (group or 1) * v
            elif last_kind in (None, "scale") or (last_kind == "tens" and v < 10 and group % 10 == 0):
                group += v
            else:
                break
            j += 1
            seen = True
            ordinal = True
            break
        if w in _UNITS and w != "oh" or (w == "oh" and last_kind == "unit" and digits):
            v = _UNITS[w]
            if last_kind == "unit" and v < 10 and group < 10:
                # "five five five": a run of digits.
                if not digits:
                    digits = [group]
                digits.append(v)
                group = v
                j += 1
                continue
            if digits:
                break
            if last_kind == "tens" and v < 10 and group % 10 == 0 and group % 100 != 0 or last_kind in (None, "scale"):
                group += v
            elif last_kind in ("tens", "unit", "teen") and (group % 100) >= 10:
                # "twenty twenty three", "nineteen ninety": a year in pairs.
                pairs.append(group)
                group = v
            else:
                break
            last_kind = "unit" if v < 10 else "teen"
            seen = True
            j += 1
            continue
        if w in _TENS:
            if digits:
                break
            v = _TENS[w]
            if last_kind in (None, "scale") and group % 100 == 0:
                group += v
            elif last_kind in ("tens", "teen", "unit") and group >= 10 and not pairs:
                pairs.append(group)
                group = v
            else:
                break
            last_kind = "tens"
            seen = True
            j += 1
            continue
        if w in _SCALES:
            if digits or pairs or not seen and w != "hundred":
                break
            v = _SCALES[w]
            if v == 100:
                group = (group or 1) * 100
            else:
                total += (group or 1) * v
                group = 0
            last_kind = "scale"
            seen = True
            j += 1
            continue
        break
    if not seen:
        return None
    if digits:
        text = "".join(str(d) for d in digits)
    elif pairs:
        text = "".join(str(p) for p in pairs) + str(group).rjust(2, "0")
    else:
        value = total + group
        text = str(value)
        if ordinal:
            text += _ordinal_suffix(value)
    return text, j


def normalize_english(text):
    """The comparison words of an English text."""
    t = unicodedata.normalize("NFKC", text).lower()
    t = t.replace("\u2019", "'").replace("\u2018", "'")
    t = re.sub(r"\b([ap])\.\s?m\.", r"\1m", t)
    t = re.sub(r"\b([ap])\s?m\b", r"\1m", t)
    t = re.sub(r"([0-9])([ap]m)\b", r"\1 \2", t)
    # Money and percentages: the sign becomes a word after the number.
    t = re.sub(r"\$\s?([0-9][0-9,]*(?:\.[0-9]+)?)", r"\1 dollars", t)
    t = re.sub(r"([0-9])\s?%", r"\1 percent", t)
    t = re.sub(r"(?<=[0-9]),(?=[0-9]{3}\b)", "", t)
    # Times and phone numbers: their parts are separate numbers.
    t = re.sub(r"([0-9]):([0-9]{2})", r"\1 \2", t)
    t = re.sub(r"([0-9])[-.]([0-9])", r"\1 \2", t)
    for k, v in _CONTRACTIONS.items():
        t = re.sub(r"\b" + re.escape(k) + r"\b", v, t)
    for suffix, v in _SUFFIXES:
        t = re.sub(re.escape(suffix) + r"\b", v, t)
    t = t.replace("'s", " s").replace("'", "")
    t = re.sub(r"[-\u2010-\u2015/]", " ", t)
    out = []
    # A number does not run on over a comma or a full stop.
    for chunk in re.split(r"[,.;:!?]", t):
        chunk = re.sub(r"[^\w\s]|_", " ", chunk)
        words = " ".join(_TITLES.get(w, w) for w in chunk.split()).split()
        i = 0
        while i < len(words):
            parsed = _parse_number(words, i)
            if parsed is not None:
                out.append(parsed[0])
                i = parsed[1]
            else:
                out.append(words[i])
                i += 1
    # "twelve hundred" and "1200" meet; "4th" stays an ordinal.
    return [BRAND_TOKEN if w == BRAND.lower() else w for w in out]


# ---------------------------------------------------------------- Korean

_SINO = {"영": 0, "공": 0, "일": 1, "이": 2, "삼": 3, "사": 4, "오": 5, "육": 6, "칠": 7, "팔": 8, "구": 9}
_SINO_SCALES = {"십": 10, "백": 100, "천": 1000}
_NATIVE = {"한": 1, "두": 2, "세": 3, "네": 4, "다섯": 5, "여섯": 6, "일곱": 7, "여덟": 8, "아홉": 9,
           "열": 10, "스무": 20, "스물": 20, "서른": 30, "마흔": 40, "쉰": 50}
# Counters after which a number word is a number. 번 is left out ("이번" is "this time").
_SINO_COUNTERS = ("월", "일", "년", "층", "주", "원", "분", "초", "명", "%", "퍼센트", "시", "자리", "살", "개")
_NATIVE_COUNTERS = ("시", "명", "자리", "개", "살", "번", "사람")
_SINO_CHARS = "영공일이삼사오육칠팔구십백천만"


def _sino_value(s):
    """Value of a run of Sino-Korean numerals below 10^8, as the text the
    references write (만 kept as a word: 천이백만 → "1200만")."""
    if "만" in s:
        head, _, tail = s.partition("만")
        h = _sino_value(head) if head else "1"
        if h is None:
            return None
        t = _sino_value(tail) if tail else ""
        if t is None:
            return None
        return h + "만" + t
    total, digit = 0, None
    for c in s:
        if c in _SINO:
            if digit is not None:
                return None
            digit = _SINO[c]
        elif c in _SINO_SCALES:
            total += (1 if digit is None else digit) * _SINO_SCALES[c]
            digit = None
        else:
            return None
    if digit is not None:
        total += digit
    return str(total)


def _native_value(s):
    """Value of a native Korean number word (한, 열두, 스물다섯), or None."""
    if s in _NATIVE:
        return _NATIVE[s]
    for tens in ("열", "스물", "서른", "마흔", "쉰"):
        if s.startswith(tens) and s[len(tens):] in _NATIVE and _NATIVE[s[len(tens):]] < 10:
            return _NATIVE[tens] + _NATIVE[s[len(tens):]]
    return None


def _korean_numbers(words):
    """Number words before a counter become digits, word by word."""
    out = []
    for k, w in enumerate(words):
        nxt = words[k + 1] if k + 1 < len(words) else ""
        done = False
        # Native numbers: "두 시", "열시까지", "스물다섯 명" (not "한 시간").
        for n in range(len(w), 0, -1):
            v = _native_value(w[:n])
            if v is None:
                continue
            rest = w[n:] or nxt
            if any(rest.startswith(c) for c in _NATIVE_COUNTERS) and not rest.startswith("시간") \
                    and not (w[:n] == "한" and rest.startswith("사람")):
                out.append(str(v) + w[n:])
                done = True
            break
        if done:
            continue
        # Sino-Korean numbers: "삼월", "십오 퍼센트", "이천이십사 년", "천이백만 원".
        m = re.match("[" + _SINO_CHARS + "]+", w)
        if m:
            run = m.group(0)
            for n in range(len(run), 0, -1):
                rest = w[n:] or nxt
                if not any(rest.startswith(c) for c in _SINO_COUNTERS):
                    continue
                v = _sino_value(run[:n])
                if v is not None and not (run[:n] in ("이", "일") and rest.startswith("분")):
                    out.append(v + w[n:])
                    done = True
                    break
        if not done:
            out.append(w)
    return out


def korean_tokens(text):
    """The comparison characters of a Korean text (the brand one token)."""
    t = unicodedata.normalize("NFC", text)
    t = re.sub(r"(?<=[0-9]),(?=[0-9]{3})", "", t)
    t = t.replace("퍼센트", "%")
    words = _korean_numbers(re.sub(r"[^\w\s%]|_", " ", t).split())
    tokens = []
    for w in words:
        i = 0
        while i < len(w):
            if w[i:i + len(BRAND)].upper() == BRAND:
                tokens.append(BRAND_TOKEN)
                i += len(BRAND)
            else:
                tokens.append(w[i].lower())
                i += 1
    return tokens


# ---------------------------------------------------------------- both

def _has_hangul(w):
    return any("\uac00" <= c <= "\ud7a3" or "\u1100" <= c <= "\u11ff" or "\u3130" <= c <= "\u318f" for c in w)


def _has_latin(w):
    return any(c.isalpha() and c.isascii() for c in w)


def tokens(text, lang=None):
    """(token, language) pairs of a text. With lang "en" or "ko" the whole text
    is that language; without, each word's script decides (see the module's
    note)."""
    text = unicodedata.normalize("NFC", text)
    if lang == "en":
        return [(t, "en") for t in normalize_english(text)]
    if lang == "ko":
        return [(t, "ko") for t in korean_tokens(text)]
    words = text.split()
    langs = []
    for w in words:
        langs.append("ko" if _has_hangul(w) else "en" if _has_latin(w) else None)
    for k in range(len(langs)):
        if langs[k] is None:
            before = next((langs[j] for j in range(k - 1, -1, -1) if langs[j]), None)
            after = next((langs[j] for j in range(k + 1, len(langs)) if langs[j]), None)
            langs[k] = before or after or "en"
    out = []
    k = 0
    while k < len(words):
        j = k
        while j < len(words) and langs[j] == langs[k]:
            j += 1
        out += tokens(" ".join(words[k:j]), langs[k])
        k = j
    return out


def align(ref, hyp):
    """Edits charged per language: {lang: edits} from a Levenshtein alignment of
    token lists ((token, lang) pairs)."""
    n, m = len(ref), len(hyp)
    # dist[i][j] and the move that reached it
    prev = list(range(m + 1))
    moves = [[None] * (m + 1) for _ in range(n + 1)]
    for j in range(1, m + 1):
        moves[0][j] = "ins"
    for i in range(1, n + 1):
        cur = [i] + [0] * m
        moves[i][0] = "del"
        for j in range(1, m + 1):
            same = ref[i - 1][0] == hyp[j - 1][0]
            best, move = prev[j - 1] + (0 if same else 1), "ok" if same else "sub"
            if prev[j] + 1 < best:
                best, move = prev[j] + 1, "del"
            if cur[j - 1] + 1 < best:
                best, move = cur[j - 1] + 1, "ins"
            cur[j] = best
            moves[i][j] = move
        prev = cur
    edits = {}
    i, j = n, m
    while i > 0 or j > 0:
        move = moves[i][j]
        if move in ("ok", "sub"):
            if move == "sub":
                edits[ref[i - 1][1]] = edits.get(ref[i - 1][1], 0) + 1
            i, j = i - 1, j - 1
        elif move == "del":
            edits[ref[i - 1][1]] = edits.get(ref[i - 1][1], 0) + 1
            i -= 1
        else:
            edits[hyp[j - 1][1]] = edits.get(hyp[j - 1][1], 0) + 1
            j -= 1
    return edits


class Tally:
    """Corpus-level edits and reference lengths per language."""

    def __init__(self):
        self.edits = {"en": 0, "ko": 0}
        self.length = {"en": 0, "ko": 0}

    def add(self, ref_tokens, hyp_tokens):
        for lang, e in align(ref_tokens, hyp_tokens).items():
            self.edits[lang] = self.edits.get(lang, 0) + e
        for _, lang in ref_tokens:
            self.length[lang] = self.length.get(lang, 0) + 1

    def rate(self, lang):
        """Edits over reference length, or None without reference tokens."""
        return self.edits[lang] / self.length[lang] if self.length.get(lang) else None


def score_session(utterances, hypothesis):
    """A Tally of a whole session: utterances are (text, lang) of the
    reference in order, hypothesis the text the recogniser wrote (finals
    joined by spaces), aligned once."""
    ref = []
    for text, lang in utterances:
        ref += tokens(text, lang)
    langs = {lang for _, lang in utterances}
    hyp = tokens(hypothesis, langs.pop() if len(langs) == 1 else None)
    tally = Tally()
    tally.add(ref, hyp)
    return tally


# ---------------------------------------------------------------- checks

def _self_test():
    same_en = [
        ("The meeting moved to Tuesday, March 14th at 3:30 p.m.",
         "The meeting moved to Tuesday March fourteenth at three thirty PM."),
        ("Our budget for the project is $250,000 this year.",
         "Our budget for the project is two hundred fifty thousand dollars this year."),
        ("The flight leaves on June 3rd at 7:45 in the morning.",
         "The flight leaves on June third at seven forty-five in the morning."),
        ("We shipped 1,200 units to the warehouse in Denver.",
         "We shipped one thousand two hundred units to the warehouse in Denver."),
        ("We shipped 1,200 units.", "We shipped twelve hundred units."),
        ("Yuki Nakamura joined the team in September 2023.",
         "Yuki Nakamura joined the team in September twenty twenty three."),
        ("Revenue grew by 18% compared with last quarter.", "Revenue grew by eighteen percent compared with last quarter."),
        ("I would like to book a table for four at 8 o'clock.", "I'd like to book a table for 4 at eight o'clock."),
        ("Please call me back at 555-0142 after lunch.", "Please call me back at five five five, zero one four two, after lunch."),
        ("The lease ends on December 31st, 2026.", "The lease ends on December thirty first, twenty twenty six."),
        ("Let's move the stand-up meeting to half past nine.", "Let us move the stand up meeting to half past 9."),
        ("The new office opens in Boston on the 1st of July.", "The new office opens in Boston on the first of July."),
        ("Each license costs $49 per month.", "Each license costs forty nine dollars per month."),
        ("The survey had 312 responses in the first week.", "The survey had three hundred and twelve responses in the 1st week."),
        ("The invoice number is 48213, due on April 30th.", "The invoice number is 48,213, due on April thirtieth."),
        ("Doctor Patel confirmed the appointment.", "Dr. Patel confirmed the appointment."),
        ("TOVI keeps working.", "Tovi keeps working."),
        ("The train was delayed by 40 minutes.", "The train was delayed by forty minutes."),
        ("Tuesday, March 14th at 3:30 p.m.", "Tuesday, March 14th at 3.30pm."),
    ]
    fails = 0
    for ref, hyp in same_en:
        a, b = normalize_english(ref), normalize_english(hyp)
        if a != b:
            fails += 1
            print(f"en differ:\n  {a}\n  {b}")
    same_ko = [
        ("다음 회의는 3월 15일 오후 2시입니다.", "다음 회의는 삼월 십오일 오후 두 시입니다."),
        ("이번 달 매출은 1200만 원입니다.", "이번 달 매출은 천이백만 원입니다."),
        ("금요일 오전 10시까지 자료를 제출해 주세요.", "금요일 오전 열 시까지 자료를 제출해 주세요."),
        ("회의실은 3층 오른쪽 끝에 있습니다.", "회의실은 삼 층 오른쪽 끝에 있습니다."),
        ("하늘정원 프로젝트 일정이 2주 늦어졌습니다.", "하늘정원 프로젝트 일정이 이 주 늦어졌습니다."),
        ("2024년 12월 31일에 계약이 끝납니다.", "이천이십사 년 십이월 삼십일 일에 계약이 끝납니다."),
        ("참가비는 한 사람당 3만 원입니다.", "참가비는 한 사람당 삼만 원입니다."),
        ("지난주보다 방문자가 15% 늘었습니다.", "지난주보다 방문자가 십오 퍼센트 늘었습니다."),
        ("비밀번호는 8자리 이상으로 정해 주세요.", "비밀번호는 여덟 자리 이상으로 정해 주세요."),
        ("오전 9시 30분에 고객과 통화가 있습니다.", "오전 아홉 시 삼십 분에 고객과 통화가 있습니다."),
        ("올해 신입 사원은 모두 25명입니다.", "올해 신입 사원은 모두 스물다섯 명입니다."),
        ("5월 5일은 어린이날이라서 쉽니다.", "오월 오일은 어린이날이라서 쉽니다."),
        ("다음 달 7일에 서울에서 워크숍이 열립니다.", "다음 달 칠 일에 서울에서 워크숍이 열립니다."),
        ("주차장은 건물 지하 2층에 있습니다.", "주차장은 건물 지하 이 층에 있습니다."),
        ("회의는 한 시간쯤 걸릴 것 같습니다.", "회의는 한 시간쯤 걸릴 것 같습니다"),
        ("TOVI가 회의 내용을 정리했습니다.", "tovi가 회의내용을 정리했습니다"),
        ("이번 주 토요일에 가족과 여행을 갑니다.", "이번 주 토요일에 가족과 여행을 갑니다."),
        ("하늘정원 프로젝트 일정이 2주 늦어졌습니다.", "하늘정원 프로젝트 일정이 2주 늦어졌습니다."),
    ]
    for ref, hyp in same_ko:
        a, b = korean_tokens(ref), korean_tokens(hyp)
        if a != b:
            fails += 1
            print(f"ko differ:\n  {''.join(a)}\n  {''.join(b)}")
    # The brand is one token; 토비 is not it.
    t = score_session([("TOVI가 회의 내용을 정리했습니다.", "ko")], "토비가 회의 내용을 정리했습니다.")
    if (t.edits["ko"], t.length["ko"]) != (2, 13):
        fails += 1
        print("brand in Korean:", t.edits, t.length)
    # Mixed: edits by the reference token's language.
    t = score_session([("오늘 회의를 시작합니다.", "ko"), ("Please send the report.", "en")],
                      "오늘 회의를 시작함니다. Please send a report.")
    if (t.edits, t.length) != ({"en": 1, "ko": 1}, {"en": 4, "ko": 10}):
        fails += 1
        print("mixed:", t.edits, t.length)
    print("self-test:", "ok" if fails == 0 else f"{fails} failed")
    return fails == 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 0 if _self_test() else 1
    if argv[1:] == ["--json"]:
        import json
        data = json.load(sys.stdin)
        t = score_session([(u["text"], u["lang"]) for u in data["utterances"]], data["hypothesis"])
        print(json.dumps({lang: {"edits": t.edits[lang], "length": t.length[lang]}
                          for lang in ("en", "ko")}))
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    ref, hyp = tokens(argv[1]), tokens(argv[2])
    t = Tally()
    t.add(ref, hyp)
    for lang in ("en", "ko"):
        if t.length[lang]:
            print(f"{lang}: {t.edits[lang]} edits / {t.length[lang]} = {t.rate(lang):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
