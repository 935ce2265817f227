function block_close(varargin)
% BLOCK_CLOSE  Closes an open block: its structure and parameters are freed, its file let go.
%
%   block_close(b)      b from block_open
%
% The handle names no block afterwards: using it, or closing it again, is the error block:handle.
  block_host('close', varargin{:});
end
