# Tests of this kind of answer.
