"""The three queries from end to end: what each sends, and what it prints for
what the service answers, byte for byte."""

import json

import pytest

KEY = "key-5ecret-marker"

GENDER = ("POST", "/v2/gender")
ORIGIN = ("POST", "/v2/country-of-origin")
STATS = ("GET", "/v2/statistic")

QUERY_ARGS = {
    GENDER: ["-first_name", "Anna"],
    ORIGIN: ["-origin", "-first_name", "Anna"],
    STATS: ["-stats"],
}


def run(nomira, standin, *args):
    return nomira(*args, env=standin.env(NOMIRA_KEY=KEY))


def answer(standin, endpoint, body, status=200):
    method, path = endpoint
    standin.route(method, path, {"status": status, "body": body})


def assert_report(result, text):
    assert (result.status, result.err) == (0, b""), result
    assert result.out.decode() == text


def assert_decoding_failure(result):
    assert result.status == 1
    assert result.out == b""
    assert result.err.startswith(b"Error parsing JSON: ")
    assert result.err.endswith(b"\n") and result.err.count(b"\n") == 1


# --- Worked examples ----------------------------------------------------------


def test_gender_worked_example(nomira, standin):
    answer(standin, GENDER, b'{"first_name":"Theresa","gender":"female","probability":0.975,'
                            b'"details":{"duration":"18ms"}}')
    result = run(nomira, standin, "-first_name", "Theresa", "-country", "DE")
    assert_report(result, "--- Result ---\nFirst Name: Theresa\nGender: female\nAccuracy: 98%\n"
                          "Duration: 18ms\n")
    assert standin.last_request.body == b'{"country":"DE","first_name":"Theresa"}'


def test_origin_worked_example(nomira, standin):
    answer(standin, ORIGIN, json.dumps({
        "first_name": "Anna", "gender": "female", "probability": 0.98,
        "country_of_origin": [
            {"country_name": "Sweden", "country": "SE", "probability": 0.31},
            {"country_name": "Norway", "country": "NO", "probability": 0.12},
            {"country_name": "Finland", "country": "FI", "probability": 0.07},
        ],
        "details": {"duration": "21ms"},
    }).encode())
    result = run(nomira, standin, "-origin", "-first_name", "Anna", "-full_name", "Anna Example")
    assert_report(result, "--- Result ---\nFirst Name: Anna\nGender: female (98%)\n"
                          "Countries of Origin:\n  - Sweden (SE): 31%\n  - Norway (NO): 12%\n"
                          "  - Finland (FI): 7%\nDuration: 21ms\n")
    assert standin.last_request.body == b'{"first_name":"Anna","full_name":"Anna Example"}'


def test_stats_worked_example(nomira, standin):
    answer(standin, STATS, b'{"is_limit_reached":false,"remaining_credits":850,'
                           b'"usage_last_month":{"date":"2024-05","credits_used":150}}')
    result = run(nomira, standin, "-stats")
    assert_report(result, "--- Account Statistics ---\nLimit Reached: false\n"
                          "Remaining Credits: 850\nLast Month Usage (2024-05): 150 credits\n")


# --- Raw answers --------------------------------------------------------------


@pytest.mark.parametrize("endpoint", [GENDER, ORIGIN, STATS])
@pytest.mark.parametrize(
    "body",
    [b"<html>not json</html>", b"", b'{"a":1}\n', b"\xff\xfe raw \x00 bytes"],
    ids=["not-json", "empty", "trailing-newline", "binary"],
)
def test_raw_answer_is_passed_through(nomira, standin, endpoint, body):
    answer(standin, endpoint, body)
    result = run(nomira, standin, *QUERY_ARGS[endpoint], "-out", "json")
    assert (result.status, result.out, result.err) == (0, body + b"\n", b"")


@pytest.mark.parametrize("endpoint", [GENDER, ORIGIN, STATS])
def test_raw_answer_still_fails_on_an_error_status(nomira, standin, endpoint):
    answer(standin, endpoint, b'{"error":"quota"}', status=429)
    result = run(nomira, standin, *QUERY_ARGS[endpoint], "-out", "json")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'API Error (429): {"error":"quota"}\n'


@pytest.mark.parametrize("out", ["JSON", "json ", "text", "xml", ""])
def test_any_other_format_gives_the_report(nomira, standin, out):
    answer(standin, STATS, b"{}")
    result = run(nomira, standin, "-stats", "-out", out)
    assert result.out.startswith(b"--- Account Statistics ---\n")


def test_last_format_option_counts(nomira, standin):
    answer(standin, STATS, b"{}")
    result = run(nomira, standin, "-stats", "-out", "json", "-out", "text")
    assert result.out.startswith(b"--- Account Statistics ---\n")


# --- Empty answers ----------------------------------------------------------

EMPTY_REPORTS = {
    GENDER: "--- Result ---\nGender: \nAccuracy: 0%\nDuration: \n",
    ORIGIN: "--- Result ---\nFirst Name: \nGender:  (0%)\nCountries of Origin:\nDuration: \n",
    STATS: "--- Account Statistics ---\nLimit Reached: false\nRemaining Credits: 0\n"
           "Last Month Usage (): 0 credits\n",
}


@pytest.mark.parametrize("endpoint", [GENDER, ORIGIN, STATS])
@pytest.mark.parametrize("body", [b"{}", b"null", b" \r\n\t{ }\n", b'{"unknown":[1,{"x":null}]}'])
def test_empty_answers_print_the_fixed_lines(nomira, standin, endpoint, body):
    answer(standin, endpoint, body)
    assert_report(run(nomira, standin, *QUERY_ARGS[endpoint]), EMPTY_REPORTS[endpoint])


# --- Decoding failures --------------------------------------------------------


@pytest.mark.parametrize("endpoint", [GENDER, ORIGIN, STATS])
@pytest.mark.parametrize(
    "body",
    [b"", b"[]", b'"text"', b"42", b"true", b"{} x", b"{}{}", b"<html>", b"\xef\xbb\xbf{}",
     b'{"a":', b"{'a':1}"],
)
def test_undecodable_answers(nomira, standin, endpoint, body):
    answer(standin, endpoint, body)
    assert_decoding_failure(run(nomira, standin, *QUERY_ARGS[endpoint]))


@pytest.mark.parametrize(
    "endpoint, body, path",
    [
        (GENDER, b'{"probability":"0.9"}', b"probability"),
        (GENDER, b'{"probability":1e400}', b"probability"),
        (GENDER, b'{"details":{"duration":5}}', b"details.duration"),
        (ORIGIN, b'{"country_of_origin":{"country":"SE"}}', b"country_of_origin"),
        (ORIGIN, b'{"country_of_origin":[{"probability":"x"}]}', b"country_of_origin.probability"),
        (ORIGIN, b'{"country_of_origin":[1]}', b"country_of_origin"),
        (STATS, b'{"remaining_credits":12.0}', b"remaining_credits"),
        (STATS, b'{"remaining_credits":1e3}', b"remaining_credits"),
        (STATS, b'{"remaining_credits":9223372036854775808}', b"remaining_credits"),
        (STATS, b'{"is_limit_reached":"true"}', b"is_limit_reached"),
        (STATS, b'{"usage_last_month":[]}', b"usage_last_month"),
        (STATS, b'{"usage_last_month":{"credits_used":"1"}}', b"usage_last_month.credits_used"),
    ],
)
def test_kind_mismatches_name_the_field(nomira, standin, endpoint, body, path):
    answer(standin, endpoint, body)
    result = run(nomira, standin, *QUERY_ARGS[endpoint])
    assert_decoding_failure(result)
    assert path in result.err


def test_malformed_body_wins_over_an_earlier_mismatch(nomira, standin):
    answer(standin, GENDER, b'{"gender":5')
    result = run(nomira, standin, "-first_name", "Anna")
    assert_decoding_failure(result)
    assert b"gender" not in result.err


# --- Gender report --------------------------------------------------------------


@pytest.mark.parametrize(
    "probability, accuracy",
    [
        (b"0.975", b"98"), (b"0.985", b"98"), (b"0.965", b"96"), (b"0.125", b"12"),
        (b"0.005", b"0"), (b"2", b"200"), (b"-0.001", b"-0"), (b"1e307", b"+Inf"),
        (b"-1e307", b"-Inf"), (b"0", b"0"), (b"1e-400", b"0"),
    ],
)
def test_accuracy_rendering(nomira, standin, probability, accuracy):
    answer(standin, GENDER, b'{"probability":' + probability + b"}")
    result = run(nomira, standin, "-first_name", "Anna")
    assert (result.status, result.err) == (0, b"")
    assert b"\nAccuracy: " + accuracy + b"%\n" in result.out


def test_all_name_lines_in_any_letter_case(nomira, standin):
    answer(standin, GENDER, b'{"First_Name":"A","LAST_NAME":"B","full_name":"A B",'
                            b'"EMAIL":"a@b.c","GENDER":"male","Probability":1,'
                            b'"DETAILS":{"Duration":"1ms"}}')
    assert_report(run(nomira, standin, "-first_name", "A"),
                  "--- Result ---\nFirst Name: A\nLast Name: B\nFull Name: A B\nEmail: a@b.c\n"
                  "Gender: male\nAccuracy: 100%\nDuration: 1ms\n")


def test_texts_are_printed_unchanged(nomira, standin):
    answer(standin, GENDER, b'{"gender":"fe\\nmale 100%s %d","first_name":null,'
                            b'"last_name":"","details":{"duration":"\\u00e9\\ud83d\\ude00"}}')
    assert_report(run(nomira, standin, "-first_name", "A"),
                  "--- Result ---\nGender: fe\nmale 100%s %d\nAccuracy: 0%\n"
                  "Duration: \u00e9\U0001F600\n")


def test_later_null_keeps_an_earlier_value(nomira, standin):
    answer(standin, GENDER, b'{"gender":"female","gender":null}')
    assert b"Gender: female\n" in run(nomira, standin, "-first_name", "A").out


# --- Origin report ----------------------------------------------------------------


@pytest.mark.parametrize("countries", [b"[]", b"null", None])
def test_origin_without_countries(nomira, standin, countries):
    body = b'{"first_name":"Anna"' + (b',"country_of_origin":' + countries if countries else b"")
    answer(standin, ORIGIN, body + b"}")
    assert_report(run(nomira, standin, "-origin", "-first_name", "Anna"),
                  "--- Result ---\nFirst Name: Anna\nGender:  (0%)\nCountries of Origin:\n"
                  "Duration: \n")


def test_origin_entries_keep_their_order_and_null_entries_count(nomira, standin):
    answer(standin, ORIGIN, b'{"country_of_origin":[{"country_name":"A","country":"AA",'
                            b'"probability":0.004},null,{"COUNTRY":"CC","probability":1.5}]}')
    result = run(nomira, standin, "-origin", "-email", "a@b.c")
    assert_report(result, "--- Result ---\nFirst Name: \nGender:  (0%)\nCountries of Origin:\n"
                          "  - A (AA): 0%\n  -  (): 0%\n  -  (CC): 150%\nDuration: \n")


# --- Stats report -----------------------------------------------------------------


def test_stats_negative_credits_and_singular_count(nomira, standin):
    answer(standin, STATS, b'{"is_limit_reached":true,"remaining_credits":-5,'
                           b'"usage_last_month":{"credits_used":1}}')
    assert_report(run(nomira, standin, "-stats"),
                  "--- Account Statistics ---\nLimit Reached: true\nRemaining Credits: -5\n"
                  "Last Month Usage (): 1 credits\n")


# --- Payloads -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, body",
    [
        (["-first_name", "A", "-full_name", "A B", "-email", "a@b"], {"first_name": "A"}),
        (["-full_name", "A B", "-email", "a@b"], {"full_name": "A B"}),
        (["-email", "a@b"], {"email": "a@b"}),
        (["-first_name", "", "-email", "a@b"], {"email": "a@b"}),
        (["-email", "a@b", "-country", "", "-locale", "", "-ip", ""], {"email": "a@b"}),
        (["-first_name", " ", "-country", "xx", "-locale", "de_DE", "-ip", "::1"],
         {"first_name": " ", "country": "xx", "locale": "de_DE", "ip": "::1"}),
    ],
)
def test_gender_payload(nomira, standin, args, body):
    assert run(nomira, standin, *args).status == 0
    assert standin.last_request.json() == body
    assert standin.last_request.path == "/v2/gender"


@pytest.mark.parametrize(
    "args, body",
    [
        (["-first_name", "A", "-full_name", "A B"], {"first_name": "A", "full_name": "A B"}),
        (["-first_name", "A", "-full_name", "A B", "-email", "a@b"],
         {"first_name": "A", "full_name": "A B", "email": "a@b"}),
        (["-email", "a@b", "-country", "SE", "-locale", "sv", "-ip", "1.2.3.4"], {"email": "a@b"}),
        (["-full_name", "  "], {"full_name": "  "}),
    ],
)
def test_origin_payload(nomira, standin, args, body):
    assert run(nomira, standin, "-origin", *args).status == 0
    assert standin.last_request.json() == body
    assert standin.last_request.path == "/v2/country-of-origin"


def test_stats_ignores_every_other_option(nomira, standin):
    result = run(nomira, standin, "-stats", "-origin", "-first_name", "A", "-country", "SE")
    assert result.status == 0
    request = standin.last_request
    assert (request.method, request.path, request.body) == ("GET", "/v2/statistic", b"")
