function deal_two(f)
% Asks a block for two results, which its sizes request refuses.
  [a, b] = f(0, [], [], 0); %#ok<ASGLU>
end
