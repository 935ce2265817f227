function s = block_sizes(varargin)
% BLOCK_SIZES  What an open block declared in its sizes request.
%
%   s = block_sizes(b)      b from block_open
%
% s.file and s.sfunction name it; s.states, s.outputs, s.inputs, s.feedthrough (1 when an output
% depends on the inputs at once) and s.parameters are counts; s.sizes is the sizes vector as the
% block returned it.
  s = block_host('sizes', varargin{:});
end
