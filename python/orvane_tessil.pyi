"""Type stub of the orvane_tessil extension module."""

from collections.abc import Sequence
from datetime import datetime
from typing import Any, Literal, Required, TypedDict, final, type_check_only

__all__ = [
    "PyFilterOptions",
    "PyFilter",
    "AccumulatedToolCall",
    "FilterAggregatedResult",
    "SearchQueryDelta",
    "render_qrn3",
    "render_qrn4",
    "render_qrn5",
    "parse_vision_generation",
    "parse_truncated_vision_generation",
    "render_chat_completions",
    "chat_completion_from_output",
    "ChatCompletionStream",
    "ChatTemplate",
    "render_chat_template",
]

@final
class PyFilterOptions:
    """Configuration builder for creating filters."""

    def __init__(self) -> None: ...
    def qrn3(self) -> PyFilterOptions:
        """Configure for Quorin 3 format."""
    def qrn4(self) -> PyFilterOptions:
        """Configure for Quorin 4 format."""
    def qrn5(self) -> PyFilterOptions:
        """Configure for Quorin 5 format (vorl-tagged tool calls)."""
    def rag(self) -> PyFilterOptions:
        """Configure for RAG format."""
    def multi_hop(self) -> PyFilterOptions:
        """Configure for multi-hop reasoning format."""
    def search_query(self) -> PyFilterOptions:
        """Configure for search query extraction."""
    def with_chunk_size(self, size: int) -> PyFilterOptions:
        """Set the chunk size for output batching."""
    def with_left_trimmed(self) -> PyFilterOptions:
        """Enable left trimming of whitespace."""
    def with_right_trimmed(self) -> PyFilterOptions:
        """Enable right trimming of whitespace."""
    def with_inclusive_stops(self, stops: Sequence[str]) -> PyFilterOptions:
        """Set the inclusive stop sequences (replacing earlier ones)."""
    def with_exclusive_stops(self, stops: Sequence[str]) -> PyFilterOptions:
        """Set the exclusive stop sequences (replacing earlier ones)."""
    def stream_tool_actions(self) -> PyFilterOptions:
        """Enable streaming of tool actions (and of reasoning text)."""
    def stream_processed_params(self) -> PyFilterOptions:
        """Enable streaming of processed tool parameters."""
    def stream_non_grounded_answer(self) -> PyFilterOptions:
        """Enable streaming of non-grounded answers."""
    def no_tools(self) -> PyFilterOptions:
        """Reasoning-only filter: tool markup is plain text, and bytes still held back when the
        reasoning end token arrives are flushed verbatim.
        """
    def vorl_decode_xml_text(self, enabled: bool) -> PyFilterOptions:
        """Enable or disable XML entity decoding for vorl parameter bodies."""
    def vorl_nested_xml(self, enabled: bool) -> PyFilterOptions:
        """Enable or disable nested <vorl:value> parameter parsing."""
    def start_in_answer(self) -> PyFilterOptions:
        """Start in grounded-answer mode instead of the preset default."""
    def remove_token(self, token: str) -> PyFilterOptions:
        """Remove a special token from the token map."""
    def with_message_history(
        self,
        messages: list[MessageDict] | None = None,
        documents: list[dict[str, Any]] | None = None,
    ) -> PyFilterOptions:
        """Resolve citation indices to document ids from the rendered messages and documents."""

@final
class PyFilter:
    """Streaming filter for parsing Orvane model outputs."""

    def __init__(self, options: PyFilterOptions) -> None: ...
    @staticmethod
    def qrn3(chunk_size: int | None = None) -> PyFilter:
        """Create a filter for Quorin 3 format."""
    @staticmethod
    def qrn4(chunk_size: int | None = None) -> PyFilter:
        """Create a filter for Quorin 4 format."""
    @staticmethod
    def qrn5(chunk_size: int | None = None) -> PyFilter:
        """Create a filter for Quorin 5 format (vorl-tagged tool calls)."""
    def write_decoded(self, decoded_token: str) -> FilterAggregatedResult:
        """Process a decoded token and return an aggregated result."""
    def flush_partials(self) -> FilterAggregatedResult:
        """Flush any buffered partial outputs."""
    def is_reasoning(self) -> bool:
        """Whether the filter is currently inside a reasoning block."""
    def process_full(self, token_strings: Sequence[str]) -> FilterAggregatedResult:
        """Process a complete output token by token and return a single result with fully
        accumulated tool calls.
        """
    def process_full_text(self, text: str) -> FilterAggregatedResult:
        """Process a complete model output string in one call; the text is split at special-token
        boundaries internally.
        """
    def classify_content_chunks(self, token_strings: Sequence[str]) -> list[bool]:
        """Classify decoded chunks by whether they emit content; returns a list of bool, one per
        chunk.
        """

@final
class AccumulatedToolCall:
    """A tool call built from one or more streamed fragments."""

    @property
    def index(self) -> int:
        """Position of this tool call in the model's sequence of tool calls (0-based)."""
    @property
    def id(self) -> str:
        """Tool call identifier; empty until a fragment supplied one."""
    @property
    def name(self) -> str:
        """Tool name; empty until a fragment supplied one."""
    @property
    def arguments(self) -> str:
        """JSON-encoded arguments text (when streaming, the piece that arrived in this call)."""
    @property
    def processed_params(self) -> list[FilterToolParameter]:
        """Parameters split into name and value pieces (only with stream_processed_params)."""
    def _asdict(self) -> dict[str, Any]:
        """The result as plain dicts and lists, one key per attribute."""
    def __eq__(self, value: object, /) -> bool:
        """Equal when every attribute is equal."""

@final
class FilterAggregatedResult:
    """The result of one filter call."""

    @property
    def content(self) -> str | None:
        """Non-reasoning text content, if any."""
    @property
    def reasoning(self) -> str | None:
        """Reasoning (thinking) text, if any."""
    @property
    def tool_calls(self) -> list[AccumulatedToolCall]:
        """Tool calls, merged per tool-call index and sorted by index."""
    @property
    def citations(self) -> list[FilterCitation]:
        """Citations completed during this call, in the order they were produced."""
    @property
    def search_queries(self) -> list[SearchQueryDelta]:
        """Search-query fragments produced during this call, in order."""
    def _asdict(self) -> dict[str, Any]:
        """The result as plain dicts and lists, one key per attribute."""
    def __eq__(self, value: object, /) -> bool:
        """Equal when every attribute is equal."""

@final
class SearchQueryDelta:
    """A search query fragment extracted from the stream."""

    @property
    def index(self) -> int:
        """Index of the search query this fragment belongs to."""
    @property
    def text(self) -> str:
        """The query text fragment."""
    def _asdict(self) -> dict[str, Any]:
        """The result as plain dicts and lists, one key per attribute."""
    def __eq__(self, value: object, /) -> bool:
        """Equal when every attribute is equal."""

# Reachable only through result attributes; not attributes of the module.
@type_check_only
@final
class FilterToolParameter:
    """A parsed tool parameter update."""

    @property
    def name(self) -> str:
        """Parameter name."""
    @property
    def value_delta(self) -> str:
        """Next piece of the parameter's value, as raw (possibly partial) JSON text."""
    def _asdict(self) -> dict[str, Any]:
        """The result as plain dicts and lists, one key per attribute."""
    def __eq__(self, value: object, /) -> bool:
        """Equal when every attribute is equal."""

@type_check_only
@final
class FilterCitation:
    """A citation parsed from the model output."""

    @property
    def start_index(self) -> int:
        """Character index where the cited text starts."""
    @property
    def end_index(self) -> int:
        """Character index one past the end of the cited text (exclusive)."""
    @property
    def text(self) -> str:
        """The cited text."""
    @property
    def sources(self) -> list[Source]:
        """The tool results that ground the citation."""
    @property
    def is_thinking(self) -> bool:
        """Whether the citation lies in reasoning text."""
    def _asdict(self) -> dict[str, Any]:
        """The result as plain dicts and lists, one key per attribute."""
    def __eq__(self, value: object, /) -> bool:
        """Equal when every attribute is equal."""

@type_check_only
@final
class Source:
    """Source attribution for a citation."""

    @property
    def tool_call_index(self) -> int:
        """Index of the tool call that produced the cited results."""
    @property
    def tool_result_indices(self) -> list[int]:
        """Indices of the cited results within that tool call's results."""
    @property
    def document_ids(self) -> list[str]:
        """Identifiers of the cited documents, aligned with tool_result_indices (empty without a lookup table)."""
    def _asdict(self) -> dict[str, Any]:
        """The result as plain dicts and lists, one key per attribute."""
    def __eq__(self, value: object, /) -> bool:
        """Equal when every attribute is equal."""

class InternalError(BaseException):
    """An internal failure of the library (a broken invariant), never caused by the input."""

__version__: str

# Errors the module raises for its inputs; all are ValueError subclasses.
class ConfigError(ValueError):
    """A request or option value that cannot be read ("Invalid config: ..."), or a
    chat-template context value the module cannot convert (a set, a date, an
    arbitrary object: "Invalid context: ... at <key path>")."""

class RenderError(ValueError):
    """A request that renders to no prompt ("Render error: ...")."""

class TemplateError(RenderError):
    """A Liquid or Jinja template that fails to parse or render."""

    line: int | None
    """The template line (from 1) where the engine failed, or None."""
    column: int | None
    """The column (in characters, from 1) on that line, or None when the engine
    does not know it (a render error gives only its line)."""
    name: str | None
    """The name of the template that failed ("chat_template.jinja" for Jinja
    templates), or None."""

class VisionError(ValueError):
    """A vision output that cannot be parsed."""

# ---------------------------------------------------------------------------
# The request dicts, for type checkers only (at run time they are plain dicts).
# Every key is described in docs/requests.md. Enumeration values are matched
# without regard to ASCII case at run time; the lower-case spelling is typed.
# ---------------------------------------------------------------------------

Role = Literal["system", "user", "chatbot", "tool", "unknown"]
ContentType = Literal["text", "thinking", "image", "document", "multipart", "unknown"]
Grounding = Literal["enabled", "disabled", "unknown"]
SafetyMode = Literal["none", "strict", "contextual", "unknown"]
CitationQuality = Literal["on", "off", "unknown"]
ReasoningType = Literal["enabled", "disabled", "unknown"]

@type_check_only
class ImageDict(TypedDict):
    """An image content payload."""

    template_placeholder: str
    """Written into the prompt where the image goes."""

@type_check_only
class ContentDict(TypedDict, total=False):
    """One content item of a message; `type` says which payload key is meant."""

    type: Required[ContentType]
    text: str | None
    thinking: str | None
    image: ImageDict | None
    document: dict[str, Any] | None
    """A tool result (tool turns only)."""
    multipart: list[ContentDict] | None
    """Several items as one tool result (tool turns only; not for qrn3)."""

@type_check_only
class ToolCallDict(TypedDict):
    """A call the model made in a chatbot turn."""

    id: str
    """Non-empty and unique in the conversation; the tool turn's `tool_call_id`."""
    name: str
    parameters: str
    """The arguments as JSON text (a string), not a nested dict."""

@type_check_only
class ToolDict(TypedDict):
    """A tool offered to the model."""

    name: str
    description: str
    parameters: dict[str, Any]
    """JSON Schema of the arguments."""

@type_check_only
class SourceDict(TypedDict, total=False):
    """Where a citation comes from."""

    tool_call_index: Required[int]
    tool_result_indices: Required[list[int]]
    document_ids: list[str]

@type_check_only
class CitationDict(TypedDict):
    """A citation of an earlier answer (the fields of FilterCitation)."""

    start_index: int
    end_index: int
    text: str
    sources: list[SourceDict]
    is_thinking: bool

@type_check_only
class MessageDict(TypedDict, total=False):
    """One conversation turn."""

    role: Required[Role]
    content: list[ContentDict]
    tool_calls: list[ToolCallDict]
    """Only on chatbot turns."""
    tool_call_id: str | None
    """Required on tool turns: whose results the turn carries."""
    citations: list[CitationDict]

@type_check_only
class RenderQrn3Config(TypedDict, total=False):
    """The request of render_qrn3."""

    messages: list[MessageDict]
    template_id: str | None
    """Built-in Jinja template ("qrn3-v1", "qrn3-v2", "qrn3-v3"); read when use_jinja is true."""
    template: str
    """Your Liquid template; read when use_jinja is false."""
    template_jinja: str
    """Your Jinja template; read when use_jinja is true and template_id is absent."""
    use_jinja: bool
    dev_instruction: str | None
    documents: list[dict[str, Any]]
    available_tools: list[ToolDict]
    safety_mode: SafetyMode | None
    citation_quality: CitationQuality | None
    reasoning_type: ReasoningType | None
    skip_preamble: bool
    response_prefix: str | None
    json_schema: str | None
    json_mode: bool
    additional_template_fields: dict[str, Any]
    escaped_special_tokens: dict[str, str]

@type_check_only
class RenderQrn4Config(TypedDict, total=False):
    """The request of render_qrn4 and render_qrn5."""

    messages: list[MessageDict]
    template_id: str | None
    """Built-in Jinja template: "qrn4-v1", "qrn4-v2", "qrn4_hf"/"qrn4-hf" for render_qrn4
    (read when use_jinja is true); "qrn5", "qrn5-strict", "qrn5-no-escape" for render_qrn5."""
    template: str
    """Your Liquid template (render_qrn4 with use_jinja false; render_qrn5 refuses it)."""
    template_jinja: str
    use_jinja: bool
    dev_instruction: str | None
    platform_instruction: str | None
    documents: list[dict[str, Any]]
    available_tools: list[ToolDict]
    grounding: Grounding | None
    reasoning_type: ReasoningType | None
    response_prefix: str | None
    json_schema: str | None
    json_mode: bool
    additional_template_fields: dict[str, Any]
    escaped_special_tokens: dict[str, str]

@type_check_only
class JinjaLimits(TypedDict, total=False):
    """Bounds of one Jinja render (each an int from 0 up; an absent key keeps
    the default given in docs/engines.md). A render over one raises
    TemplateError naming the limit."""

    max_memory_bytes: int
    max_output_bytes: int
    max_steps: int
    max_loop_iterations: int
    max_depth: int
    max_range_items: int
    max_work_bytes: int

def render_qrn3(config: RenderQrn3Config, *, limits: JinjaLimits | None = None) -> str:
    """Render a Quorin 3 prompt from a request dict (keys: docs/requests.md).

    Raises ConfigError when the request cannot be read, RenderError when it
    breaks a rendering rule and TemplateError when the template fails."""

def render_qrn4(config: RenderQrn4Config, *, limits: JinjaLimits | None = None) -> str:
    """Render a Quorin 4 prompt from a request dict (keys: docs/requests.md).

    Raises ConfigError when the request cannot be read, RenderError when it
    breaks a rendering rule and TemplateError when the template fails."""

def render_qrn5(config: RenderQrn4Config, *, limits: JinjaLimits | None = None) -> str:
    """Render a Quorin 5 prompt (always a Jinja template; "qrn5" by default).

    Same keys as render_qrn4; read the answer with PyFilter.qrn5()."""

def parse_vision_generation(text: str) -> dict[str, Any]:
    """Split a complete vision-model output into {"segments": [...]}.

    Raises VisionError for a block never closed or a bad bbox."""

def parse_truncated_vision_generation(text: str) -> dict[str, Any]:
    """Like parse_vision_generation, for an output cut off by a token limit:
    a block left open becomes an element with "truncated": True."""

# Chat completions: requests and chunks as dicts in the chat-completions shape.
def render_chat_completions(request: dict[str, Any], format: str) -> str: ...
def chat_completion_from_output(
    request: dict[str, Any],
    format: str,
    output: str,
    hit_token_limit: bool = False,
    usage: dict[str, int] | None = None,
    id: str | None = None,
    model: str | None = None,
    created: int = 0,
    seed: int = 0,
) -> dict[str, Any]: ...
@final
class ChatCompletionStream:
    """Turns decoded tokens into chat.completion.chunk dicts."""

    def __init__(
        self,
        request: dict[str, Any],
        format: str,
        id: str | None = None,
        model: str | None = None,
        created: int = 0,
        seed: int = 0,
    ) -> None: ...
    def write(self, token: str) -> list[dict[str, Any]]: ...
    def finish(self, hit_token_limit: bool = False, usage: dict[str, int] | None = None) -> dict[str, Any]: ...
    @property
    def id(self) -> str: ...

# Chat templates of any model (TemplateError above, with .line, is what they raise).
@final
class ChatTemplate:
    """A model's Jinja chat template, parsed once; renders as Python Jinja2 does in chat tooling."""

    def __init__(self, template: str, *, now: datetime | float | None = None) -> None:
        """`now` (a datetime, naive meaning local time, or seconds since the epoch)
        pins the instant strftime_now formats, so that the output can be reproduced."""
    def render(
        self,
        context: dict[str, Any] | None = None,
        *,
        limits: JinjaLimits | None = None,
        now: datetime | float | None = None,
        **variables: Any,
    ) -> str:
        """Renders with the variables of `context` and the keyword `variables` put
        over them (render(messages=..., tools=..., add_generation_prompt=True)).
        `limits` and `now` are options, never template variables: a template
        variable of either name goes in the dict. `now` pins strftime_now for this
        render (default: the instant given to the constructor, else the clock)."""

def render_chat_template(
    template: str,
    context: dict[str, Any] | None = None,
    *,
    limits: JinjaLimits | None = None,
    now: datetime | float | None = None,
    **variables: Any,
) -> str:
    """ChatTemplate(template, now=now).render(context, limits=limits, **variables)
    in one call; the parse is kept in the process's cache of the 16 most recently
    used templates (1 MiB of text in all), so a text met again is not parsed again.
    `template` and `context` are its parameters, never variables, here too."""
