"""The vision functions build plain dicts, with optional keys only when set."""

import pytest

import orvane_tessil as ot

TABLE = "[visual_element]\ntype: table\nbbox: 0,0,10,-10\n[/visual_element]\nHi"


def test_elements_and_text_in_order_with_only_present_keys():
    assert ot.parse_vision_generation(TABLE) == {
        "segments": [
            {"type": "element",
             "element": {"type": "table",
                         "bbox": {"top_left_x": 0, "top_left_y": 0, "bottom_right_x": 10,
                                  "bottom_right_y": -10}}},
            {"type": "text", "text": "Hi"},
        ]
    }


def test_all_fields_keep_their_order():
    text = ("[visual_element]\ntitle: T\nhtml: <b>x</b>\ndescription: D\ntype: figure\n"
            "[/visual_element]")
    element = ot.parse_vision_generation(text)["segments"][0]["element"]
    assert list(element) == ["type", "description", "title", "html"]
    assert element == {"type": "figure", "description": "D", "title": "T", "html": "<b>x</b>"}


def test_truncated_parse_marks_the_open_block():
    text = "[visual_element]\ntype: table\nbbox: 0,0,10,10"
    assert ot.parse_truncated_vision_generation(text) == {
        "segments": [{"type": "element",
                      "element": {"type": "table",
                                  "bbox": {"top_left_x": 0, "top_left_y": 0, "bottom_right_x": 10,
                                           "bottom_right_y": 10},
                                  "truncated": True}}]
    }


@pytest.mark.parametrize(
    "parse, text, message",
    [
        (ot.parse_vision_generation, "Intro\n[visual_element]\ntype: x",
         "unclosed [visual_element] starting at byte offset 6"),
        (ot.parse_vision_generation, "[visual_element]\nbbox: 1,2,3\n[/visual_element]",
         "invalid bbox value: 1,2,3"),
        (ot.parse_truncated_vision_generation, "[visual_element]\nbbox: a\n[/visual_element]\n[visual_element]",
         "invalid bbox value: a"),
        (ot.parse_vision_generation, "[visual_element]\nbbox: a\x00b\n[/visual_element]", "invalid bbox value: a\x00b"),
    ],
)
def test_parse_errors_raise_value_error_with_the_parser_text(parse, text, message):
    with pytest.raises(ValueError) as caught:
        parse(text)
    assert str(caught.value) == message


def test_empty_text_gives_no_segments():
    assert ot.parse_vision_generation("") == {"segments": []}
    assert ot.parse_truncated_vision_generation("\n\n") == {"segments": []}
